// The command table of orv-actuate: reads each command's fields, runs its operation to
// completion (fixed waits included) and builds its reply.
//
// Only "axSnapshot" and "axPerform" can fail; every other known command answers "ok"
// true whether or not the service accepted the synthesised events. A name that is not
// in the table, compared exactly and case-sensitively, is answered with an error.
#pragma once

#include "actuate/accessibility/ax_commands.h"
#include "actuate/displays/display_service.h"
#include "actuate/input/input_events.h"
#include "actuate/input/keyboard.h"
#include "actuate/input/pointer.h"
#include "actuate/input/sleep.h"
#include "common/json_line.h"

namespace orv::actuate {

struct HandledCommand {
    Json reply;
    bool quit = false;  // the process ends once the reply is written
};

class CommandTable {
  public:
    CommandTable(InputEvents& events, DisplayService& displays, AxCommands& ax, Sleep sleep);

    // `command` is a decoded command object.
    HandledCommand handle(const Json& command);

  private:
    Json cursor(const Json& command, Json reply);
    Json topology(const Json& command, Json reply);
    Json move(const Json& command, Json reply);
    Json click(const Json& command, Json reply);
    Json drag(const Json& command, Json reply);
    Json scroll(const Json& command, Json reply);
    Json type(const Json& command, Json reply);
    Json key(const Json& command, Json reply);
    Json axSnapshot(const Json& command, Json reply);
    Json axPerform(const Json& command, Json reply);
    Json accessibilityReply(const AxOutcome& outcome, Json reply);

    InputEvents& events_;
    DisplayService& displays_;
    AxCommands& ax_;
    Sleep sleep_;
    Pointer pointer_;
    Keyboard keyboard_;
};

}  // namespace orv::actuate
