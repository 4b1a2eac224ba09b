#include "common/desktop/x11/x11_desktop_source.h"

#include "common/desktop/monitor_layout.h"
#include "common/desktop/x11/x11_connection.h"
#include "common/desktop/x11/x11_monitors.h"
#include "common/desktop/x11/x11_windows.h"

namespace orv::desktop::x11 {
namespace {

class X11DesktopSource : public DesktopSource {
  public:
    std::optional<std::vector<Monitor>> monitors() override {
        XGuard guard(x_);
        auto monitors = readMonitors(x_, requestMonitors(x_));
        if (!monitors) {
            return std::nullopt;
        }
        return inGlobalCoordinates(std::move(*monitors));
    }

    std::optional<Desktop> read() override {
        XGuard guard(x_);
        auto monitors = readMonitors(x_, requestMonitors(x_));
        if (!monitors) {
            return std::nullopt;
        }
        Desktop desktop;
        Point origin;
        desktop.monitors = inGlobalCoordinates(std::move(*monitors), &origin);
        auto windows = readWindows(x_, origin);
        if (!windows) {
            return std::nullopt;
        }
        desktop.windows = std::move(*windows);
        return desktop;
    }

  private:
    X11Connection x_;
};

}  // namespace

bool x11ServerAnswers() {
    X11Connection probe;
    XGuard guard(probe);
    return probe.get() != nullptr;
}

std::unique_ptr<DesktopSource> makeX11DesktopSource() {
    return std::make_unique<X11DesktopSource>();
}

}  // namespace orv::desktop::x11
