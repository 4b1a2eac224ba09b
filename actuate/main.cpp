// orv-actuate: synthesises pointer and keyboard input, reports the pointer and the
// displays, and operates accessible controls, answering JSON commands on standard input.
#include <memory>

#include <unistd.h>

#include "actuate/actuate.h"
#include "actuate/unavailable_services.h"

#ifdef HAVE_ORV_ACTUATE_INPUT_BACKEND
#include "actuate/input/x11/x11_input_events.h"
#endif
#ifdef HAVE_ORV_ACTUATE_ACCESSIBILITY_BACKEND
#include "actuate/accessibility/atspi/atspi_ax_commands.h"
#endif

namespace {

std::unique_ptr<orv::actuate::InputEvents> makeInputEvents() {
#ifdef HAVE_ORV_ACTUATE_INPUT_BACKEND
    if (auto events = orv::actuate::makeX11InputEvents()) {
        return events;
    }
#endif
    return std::make_unique<orv::actuate::UnavailableInputEvents>();
}

std::unique_ptr<orv::actuate::AxCommands> makeAxCommands() {
#ifdef HAVE_ORV_ACTUATE_ACCESSIBILITY_BACKEND
    if (auto ax = orv::actuate::makeAtspiAxCommands()) {
        return ax;
    }
#endif
    return std::make_unique<orv::actuate::UnavailableAxCommands>();
}

}  // namespace

int main() {
    auto events = makeInputEvents();
    auto ax = makeAxCommands();
    return orv::actuate::runActuate(*events, *ax, STDIN_FILENO, STDOUT_FILENO);
}
