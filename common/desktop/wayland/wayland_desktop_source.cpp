#include "common/desktop/wayland/wayland_desktop_source.h"

#include <mutex>

#include "common/desktop/monitor_layout.h"
#include "common/desktop/wayland/wayland_connection.h"
#include "common/desktop/wayland/wayland_monitors.h"

namespace orv::desktop::wayland {

namespace {

class WaylandDesktopSource : public DesktopSource {
  public:
    explicit WaylandDesktopSource(WindowLister windows) : windows_(std::move(windows)) {}

    std::optional<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(mutex_);
        auto layout = layoutMonitors();
        if (!layout) {
            return std::nullopt;
        }
        return inGlobalCoordinates(std::move(*layout));
    }

    std::optional<Desktop> read() override {
        std::lock_guard lock(mutex_);
        auto layout = layoutMonitors();
        if (!layout) {
            return std::nullopt;
        }
        Desktop desktop;
        Point origin;
        desktop.monitors = inGlobalCoordinates(std::move(*layout), &origin);
        if (windows_) {
            if (auto windows = windows_()) {
                for (Window& window : *windows) {
                    window.frame.x -= origin.x;
                    window.frame.y -= origin.y;
                }
                desktop.windows = std::move(*windows);
            }
        }
        return desktop;
    }

  private:
    std::optional<std::vector<Monitor>> layoutMonitors() {
        if (connection_ && !connection_->healthy()) {
            connection_.reset();
        }
        if (!connection_) {
            connection_ = WaylandConnection::open();
        }
        if (!connection_) {
            return std::nullopt;
        }
        auto outputs = readOutputs(*connection_);
        if (!outputs) {
            connection_.reset();
            return std::nullopt;
        }
        return monitorsOf(*outputs);
    }

    std::mutex mutex_;
    WindowLister windows_;
    std::unique_ptr<WaylandConnection> connection_;
};

}  // namespace

bool waylandOutputsAnswer() {
    const auto connection = WaylandConnection::open();
    return connection && connection->find("zxdg_output_manager_v1");
}

std::unique_ptr<DesktopSource> makeWaylandDesktopSource(WindowLister windows) {
    return std::make_unique<WaylandDesktopSource>(std::move(windows));
}

}  // namespace orv::desktop::wayland
