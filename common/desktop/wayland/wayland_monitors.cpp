#include "common/desktop/wayland/wayland_monitors.h"

#include <wayland-client.h>

#include <memory>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace orv::desktop::wayland {

namespace {

struct OutputState {
    OutputDescription description;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
};

const wl_output_listener kOutputListener = {
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*, std::int32_t) {},
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
       std::int32_t) {
        if (flags & WL_OUTPUT_MODE_CURRENT) {
            auto* state = static_cast<OutputState*>(data);
            state->description.pixelsWide = width;
            state->description.pixelsHigh = height;
        }
    },
    [](void*, wl_output*) {},
    [](void*, wl_output*, std::int32_t) {},
#ifdef WL_OUTPUT_NAME_SINCE_VERSION
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
#endif
};

const zxdg_output_v1_listener kXdgOutputListener = {
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* state = static_cast<OutputState*>(data);
        state->description.x = x;
        state->description.y = y;
    },
    [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto* state = static_cast<OutputState*>(data);
        state->description.width = width;
        state->description.height = height;
    },
    [](void*, zxdg_output_v1*) {},
    [](void* data, zxdg_output_v1*, const char* name) {
        static_cast<OutputState*>(data)->description.name = name ? name : "";
    },
    [](void*, zxdg_output_v1*, const char*) {},
};

}  // namespace

MonitorId monitorIdFor(const OutputDescription& output) {
    if (output.name.empty()) {
        return output.globalName == 0 ? 1 : output.globalName;
    }
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : output.name) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

std::vector<Monitor> monitorsOf(const std::vector<OutputDescription>& outputs) {
    std::vector<Monitor> monitors;
    bool mainFound = false;
    for (const OutputDescription& output : outputs) {
        Monitor m;
        m.id = monitorIdFor(output);
        m.frame = {double(output.x), double(output.y), double(output.width), double(output.height)};
        m.pixelsWide = std::uint64_t(std::max(output.pixelsWide, 0));
        m.pixelsHigh = std::uint64_t(std::max(output.pixelsHigh, 0));
        m.primary = !mainFound && output.x == 0 && output.y == 0;
        mainFound = mainFound || m.primary;
        monitors.push_back(m);
    }
    return monitors;
}

std::optional<std::vector<OutputDescription>> readOutputs(WaylandConnection& connection) {
    // The registry's news first: outputs added or removed since the last read.
    if (!connection.roundtrip()) {
        return std::nullopt;
    }
    const auto managerGlobal = connection.find(zxdg_output_manager_v1_interface.name);
    if (!managerGlobal) {
        return std::nullopt;
    }
    auto* manager = static_cast<zxdg_output_manager_v1*>(
        connection.bind(*managerGlobal, &zxdg_output_manager_v1_interface, 3));
    std::vector<std::unique_ptr<OutputState>> states;
    for (const Global& global : connection.findAll(wl_output_interface.name)) {
        auto state = std::make_unique<OutputState>();
        state->description.globalName = global.name;
        state->output = static_cast<wl_output*>(connection.bind(global, &wl_output_interface, 2));
        wl_output_add_listener(state->output, &kOutputListener, state.get());
        state->xdg = zxdg_output_manager_v1_get_xdg_output(manager, state->output);
        zxdg_output_v1_add_listener(state->xdg, &kXdgOutputListener, state.get());
        states.push_back(std::move(state));
    }
    const bool answered = connection.roundtrip();
    std::vector<OutputDescription> outputs;
    for (auto& state : states) {
        outputs.push_back(state->description);
        zxdg_output_v1_destroy(state->xdg);
        if (wl_output_get_version(state->output) >= 3) {
            wl_output_release(state->output);
        } else {
            wl_output_destroy(state->output);
        }
    }
    zxdg_output_manager_v1_destroy(manager);
    connection.flush();
    if (!answered) {
        return std::nullopt;
    }
    return outputs;
}

}  // namespace orv::desktop::wayland
