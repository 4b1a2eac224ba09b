#include "common/desktop/kwin/xdg_output_monitors.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "common/desktop/kwin/wayland_display.h"
#include "common/desktop/wayland/wayland_monitors.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace orv::desktop::kwin {

namespace {

struct OutputState {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    wayland::OutputDescription description;
};

struct Registry {
    zxdg_output_manager_v1* manager = nullptr;
    std::list<OutputState> outputs;  // stable addresses for the listeners
};

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        auto& description = static_cast<OutputState*>(data)->description;
        description.pixelsWide = width;
        description.pixelsHigh = height;
    }
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, std::int32_t) {}
const wl_output_listener OUTPUT_LISTENER = {outputGeometry, outputMode, outputDone,
                                            outputScale,    nullptr,    nullptr};

void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto& description = static_cast<OutputState*>(data)->description;
    description.x = x;
    description.y = y;
}
void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto& description = static_cast<OutputState*>(data)->description;
    description.width = width;
    description.height = height;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void* data, zxdg_output_v1*, const char* name) {
    static_cast<OutputState*>(data)->description.name = name ? name : "";
}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XDG_OUTPUT_LISTENER = {logicalPosition, logicalSize, xdgDone, xdgName,
                                                     xdgDescription};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto* state = static_cast<Registry*>(data);
    if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !state->manager) {
        state->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        OutputState& output = state->outputs.emplace_back();
        output.description.globalName = name;
        output.output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(output.output, &OUTPUT_LISTENER, &output);
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, globalRemove};

}  // namespace

std::optional<std::vector<Monitor>> readCompositorMonitors(wl_display* display) {
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!queue || !wrapper) {
        if (wrapper) {
            wl_proxy_wrapper_destroy(wrapper);
        }
        if (queue) {
            wl_event_queue_destroy(queue);
        }
        return std::nullopt;
    }
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    Registry state;
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &state);
    // The display may be new: its first answer can take the welcome's time.
    bool answered = roundtripBounded(display, queue, WAYLAND_WELCOME_BOUND);
    if (answered && state.manager) {
        for (OutputState& output : state.outputs) {
            output.xdg = zxdg_output_manager_v1_get_xdg_output(state.manager, output.output);
            zxdg_output_v1_add_listener(output.xdg, &XDG_OUTPUT_LISTENER, &output);
        }
        answered = roundtripBounded(display, queue);
    }
    std::optional<std::vector<Monitor>> monitors;
    if (answered && state.manager) {
        std::vector<wayland::OutputDescription> descriptions;
        for (const OutputState& output : state.outputs) {
            descriptions.push_back(output.description);
        }
        monitors = wayland::monitorsOf(descriptions);
    }
    for (OutputState& output : state.outputs) {
        if (output.xdg) {
            zxdg_output_v1_destroy(output.xdg);
        }
        wl_output_destroy(output.output);
    }
    if (state.manager) {
        zxdg_output_manager_v1_destroy(state.manager);
    }
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
    return monitors;
}

}  // namespace orv::desktop::kwin
