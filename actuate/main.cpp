// orv-actuate: synthesises pointer and keyboard input, reports the pointer and the
// displays, and operates accessible controls, answering JSON commands on standard input.
// This file only composes: each service gets the first back end of this build that
// answers, or a stand-in that answers as an unreachable service does.
#include <memory>

#include <unistd.h>

#include "actuate/accessibility/ax_command_handler.h"
#include "actuate/actuate.h"
#include "actuate/backends.h"
#include "actuate/displays/desktop_displays.h"
#include "actuate/unavailable_services.h"

int main() {
    using namespace orv::actuate;

    std::unique_ptr<InputEvents> events = orv::chooseBackend(inputEventsBackends()).service;
    if (!events) {
        events = std::make_unique<UnavailableInputEvents>();
    }

    std::shared_ptr<orv::desktop::DesktopSource> desktop =
        orv::chooseBackend(desktopBackends()).service;
    std::unique_ptr<DisplayService> displays =
        desktop ? makeDesktopDisplays(desktop) : std::make_unique<UnavailableDisplays>();

    std::unique_ptr<AxCommands> ax;
    if (auto accessibility = orv::chooseBackend(accessibilityBackends()).service) {
        ax = std::make_unique<AxCommandHandler>(std::move(accessibility));
    } else {
        ax = std::make_unique<UnavailableAxCommands>();
    }

    return runActuate(*events, *displays, *ax, STDIN_FILENO, STDOUT_FILENO);
}
