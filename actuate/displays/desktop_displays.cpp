#include "actuate/displays/desktop_displays.h"

#include "common/desktop/monitor_layout.h"

namespace orv::actuate {
namespace {

Rect boundsOf(const desktop::Monitor& monitor) {
    return {monitor.frame.x, monitor.frame.y, monitor.frame.width, monitor.frame.height};
}

class DesktopDisplays : public DisplayService {
  public:
    explicit DesktopDisplays(std::shared_ptr<desktop::DesktopSource> source)
        : source_(std::move(source)) {}

    std::optional<std::uint32_t> activeDisplayCount() override {
        const auto monitors = source_->monitors();
        if (!monitors) {
            return std::nullopt;
        }
        return std::uint32_t(monitors->size());
    }

    std::optional<std::vector<DisplayId>> activeDisplayList(std::uint32_t maxDisplays) override {
        const auto monitors = source_->monitors();
        if (!monitors) {
            return std::nullopt;
        }
        std::vector<DisplayId> ids;
        for (const auto& monitor : *monitors) {
            if (ids.size() >= maxDisplays) {
                break;
            }
            ids.push_back(monitor.id);
        }
        return ids;
    }

    Rect displayBounds(DisplayId display) override {
        const auto monitors = source_->monitors();
        const desktop::Monitor* monitor =
            monitors ? desktop::findMonitor(*monitors, display) : nullptr;
        return monitor ? boundsOf(*monitor) : Rect{};
    }

    bool displayIsMain(DisplayId display) override {
        const auto monitors = source_->monitors();
        const desktop::Monitor* main = monitors ? desktop::mainMonitor(*monitors) : nullptr;
        return main && main->id == display;
    }

    std::uint64_t displayPixelsWide(DisplayId display) override {
        const auto monitors = source_->monitors();
        const desktop::Monitor* monitor =
            monitors ? desktop::findMonitor(*monitors, display) : nullptr;
        return monitor ? monitor->pixelsWide : 0;
    }

    std::uint64_t displayPixelsHigh(DisplayId display) override {
        const auto monitors = source_->monitors();
        const desktop::Monitor* monitor =
            monitors ? desktop::findMonitor(*monitors, display) : nullptr;
        return monitor ? monitor->pixelsHigh : 0;
    }

    DisplayId mainDisplayId() override {
        const auto monitors = source_->monitors();
        const desktop::Monitor* main = monitors ? desktop::mainMonitor(*monitors) : nullptr;
        return main ? main->id : 0;
    }

  private:
    std::shared_ptr<desktop::DesktopSource> source_;
};

}  // namespace

std::unique_ptr<DisplayService> makeDesktopDisplays(
    std::shared_ptr<desktop::DesktopSource> source) {
    return std::make_unique<DesktopDisplays>(std::move(source));
}

}  // namespace orv::actuate
