#include "common/desktop/mutter/mutter_desktop_source.h"

#include <mutex>

#include "common/desktop/monitor_layout.h"
#include "common/desktop/mutter/display_config.h"
#include "common/desktop/mutter/mutter_bus.h"

namespace orv::desktop::mutter {

namespace {

class MutterDesktopSource final : public DesktopSource {
  public:
    std::optional<std::vector<Monitor>> monitors() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!bus_ || !bus_->connected()) {
            bus_ = connectSessionBus().client;  // again after the bus went away
        }
        if (!bus_) {
            return std::nullopt;
        }
        auto read = readMutterMonitors(*bus_);
        if (!read) {
            // Mutter is not there (this source may be the fallback when no desktop
            // answered): hold no connection meanwhile.
            bus_.reset();
            return std::nullopt;
        }
        std::vector<Monitor> monitors;
        for (auto& monitor : *read) {
            monitors.push_back(monitor.monitor);
        }
        return inGlobalCoordinates(std::move(monitors));
    }

    std::optional<Desktop> read() override {
        auto monitors = this->monitors();
        if (!monitors) {
            return std::nullopt;
        }
        return Desktop{std::move(*monitors), {}};
    }

  private:
    std::mutex lock_;
    std::unique_ptr<dbus::DbusClient> bus_;
};

}  // namespace

bool mutterDisplayConfigAnswers() {
    return sessionNameHasOwner(DISPLAY_CONFIG_NAME);
}

std::unique_ptr<DesktopSource> makeMutterDesktopSource() {
    return std::make_unique<MutterDesktopSource>();
}

}  // namespace orv::desktop::mutter
