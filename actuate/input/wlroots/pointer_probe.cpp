#include "actuate/input/wlroots/pointer_probe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <memory>
#include <vector>

#include "common/desktop/wayland/wayland_monitors.h"
#include "orv-layer-shell-subset-client-protocol.h"

namespace orv::actuate::wlroots {

namespace {

using desktop::wayland::Global;
using desktop::wayland::OutputDescription;
using desktop::wayland::WaylandConnection;

constexpr std::uint32_t kAllEdges =
    ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;

struct Cover {
    OutputDescription output;
    wl_output* wlOutput = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_buffer* buffer = nullptr;
    std::uint32_t width = 0, height = 0;
    bool configured = false;
    bool closed = false;
};

struct Entered {
    wl_surface* surface = nullptr;
    double x = 0, y = 0;
};

const zwlr_layer_surface_v1_listener kLayerListener = {
    [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
       std::uint32_t height) {
        auto* cover = static_cast<Cover*>(data);
        cover->width = width;
        cover->height = height;
        cover->configured = true;
        zwlr_layer_surface_v1_ack_configure(layer, serial);
    },
    [](void* data, zwlr_layer_surface_v1*) { static_cast<Cover*>(data)->closed = true; },
};

const wl_pointer_listener kPointerListener = {
    [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        auto* entered = static_cast<Entered*>(data);
        entered->surface = surface;
        entered->x = wl_fixed_to_double(x);
        entered->y = wl_fixed_to_double(y);
    },
    [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
    [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
#endif
};

// A transparent buffer: a zero-filled memory file is all-transparent ARGB.
wl_buffer* transparentBuffer(wl_shm* shm, std::uint32_t width, std::uint32_t height) {
    const std::size_t stride = std::size_t(width) * 4;
    const std::size_t size = stride * height;
    const int fd = memfd_create("orv-pointer-probe", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, std::int32_t(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, std::int32_t(width), std::int32_t(height),
                                  std::int32_t(stride), WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// Everything the probe made, taken down in the order the protocols ask.
struct Probe {
    WaylandConnection& connection;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* shell = nullptr;
    wl_pointer* pointer = nullptr;
    std::vector<std::unique_ptr<Cover>> covers;

    ~Probe() {
        if (pointer) {
            wl_pointer_destroy(pointer);
        }
        for (auto& cover : covers) {
            if (cover->layer) {
                zwlr_layer_surface_v1_destroy(cover->layer);
            }
            if (cover->surface) {
                wl_surface_destroy(cover->surface);
            }
            if (cover->buffer) {
                wl_buffer_destroy(cover->buffer);
            }
            if (cover->wlOutput) {
                wl_output_destroy(cover->wlOutput);
            }
        }
        if (shell) {
            zwlr_layer_shell_v1_destroy(shell);  // a client-side destroy in version 1
        }
        if (shm) {
            wl_shm_destroy(shm);
        }
        if (compositor) {
            wl_compositor_destroy(compositor);
        }
        connection.flush();
    }
};

}  // namespace

std::optional<desktop::Point> probePointer(WaylandConnection& connection, wl_seat* seat) {
    const auto compositorGlobal = connection.find(wl_compositor_interface.name);
    const auto shmGlobal = connection.find(wl_shm_interface.name);
    const auto shellGlobal = connection.find(zwlr_layer_shell_v1_interface.name);
    const auto outputs = desktop::wayland::readOutputs(connection);
    if (!seat || !compositorGlobal || !shmGlobal || !shellGlobal || !outputs) {
        return std::nullopt;
    }
    Probe probe{connection};
    probe.compositor = static_cast<wl_compositor*>(
        connection.bind(*compositorGlobal, &wl_compositor_interface, 1));
    probe.shm = static_cast<wl_shm*>(connection.bind(*shmGlobal, &wl_shm_interface, 1));
    probe.shell = static_cast<zwlr_layer_shell_v1*>(
        connection.bind(*shellGlobal, &zwlr_layer_shell_v1_interface, 1));
    Entered entered;
    probe.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(probe.pointer, &kPointerListener, &entered);
    for (const Global& global : connection.findAll(wl_output_interface.name)) {
        auto cover = std::make_unique<Cover>();
        for (const OutputDescription& output : *outputs) {
            if (output.globalName == global.name) {
                cover->output = output;
            }
        }
        cover->wlOutput = static_cast<wl_output*>(connection.bind(global, &wl_output_interface, 1));
        cover->surface = wl_compositor_create_surface(probe.compositor);
        cover->layer = zwlr_layer_shell_v1_get_layer_surface(
            probe.shell, cover->surface, cover->wlOutput, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
            "orv-pointer-probe");
        zwlr_layer_surface_v1_add_listener(cover->layer, &kLayerListener, cover.get());
        zwlr_layer_surface_v1_set_anchor(cover->layer, kAllEdges);
        zwlr_layer_surface_v1_set_exclusive_zone(cover->layer, -1);
        zwlr_layer_surface_v1_set_size(cover->layer, 0, 0);
        wl_surface_commit(cover->surface);
        probe.covers.push_back(std::move(cover));
    }
    const auto allConfigured = [&] {
        for (const auto& cover : probe.covers) {
            if (!cover->configured && !cover->closed) {
                return false;
            }
        }
        return true;
    };
    if (!connection.dispatchUntil(allConfigured, kProbeTimeout)) {
        return std::nullopt;
    }
    for (auto& cover : probe.covers) {
        if (cover->closed || cover->width == 0 || cover->height == 0) {
            continue;
        }
        cover->buffer = transparentBuffer(probe.shm, cover->width, cover->height);
        if (cover->buffer) {
            wl_surface_attach(cover->surface, cover->buffer, 0, 0);
            wl_surface_commit(cover->surface);
        }
    }
    if (!connection.dispatchUntil([&] { return entered.surface != nullptr; }, kProbeTimeout)) {
        return std::nullopt;
    }
    for (const auto& cover : probe.covers) {
        if (cover->surface == entered.surface) {
            return desktop::Point{cover->output.x + entered.x, cover->output.y + entered.y};
        }
    }
    return std::nullopt;
}

}  // namespace orv::actuate::wlroots
