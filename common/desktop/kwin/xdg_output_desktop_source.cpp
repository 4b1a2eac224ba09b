#include "common/desktop/kwin/xdg_output_desktop_source.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <list>

#include "common/desktop/kwin/wayland_display.h"
#include "common/desktop/monitor_layout.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace orv::desktop::kwin {

namespace {

struct OutputState {
    std::uint32_t name = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    Monitor monitor;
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
        auto* state = static_cast<OutputState*>(data);
        state->monitor.pixelsWide = std::uint64_t(std::max(width, 0));
        state->monitor.pixelsHigh = std::uint64_t(std::max(height, 0));
    }
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, std::int32_t) {}
const wl_output_listener OUTPUT_LISTENER = {outputGeometry, outputMode, outputDone,
                                            outputScale,    nullptr,    nullptr};

void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto& frame = static_cast<OutputState*>(data)->monitor.frame;
    frame.x = x;
    frame.y = y;
}
void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto& frame = static_cast<OutputState*>(data)->monitor.frame;
    frame.width = width;
    frame.height = height;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void*, zxdg_output_v1*, const char*) {}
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
        output.name = name;
        output.monitor.id = name;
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
        monitors.emplace();
        for (const OutputState& output : state.outputs) {
            monitors->push_back(output.monitor);
        }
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

bool waylandDisplayAnswers() {
    wl_display* display = connectWaylandDisplay();
    if (!display) {
        return false;
    }
    const bool answers = roundtripBounded(display, nullptr, WAYLAND_WELCOME_BOUND);
    wl_display_disconnect(display);
    return answers;
}

namespace {

class XdgOutputDesktopSource : public DesktopSource {
  public:
    std::optional<std::vector<Monitor>> monitors() override {
        wl_display* display = connectWaylandDisplay();
        if (!display) {
            return std::nullopt;
        }
        auto monitors = readCompositorMonitors(display);
        wl_display_disconnect(display);
        if (!monitors) {
            return std::nullopt;
        }
        return inGlobalCoordinates(std::move(*monitors));
    }

    std::optional<Desktop> read() override {
        auto monitors = this->monitors();
        if (!monitors) {
            return std::nullopt;
        }
        return Desktop{std::move(*monitors), {}};
    }
};

}  // namespace

std::unique_ptr<DesktopSource> makeXdgOutputDesktopSource() {
    return std::make_unique<XdgOutputDesktopSource>();
}

}  // namespace orv::desktop::kwin
