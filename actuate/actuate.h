// The process frame of orv-actuate: the ready line, then one command line at a time,
// each carried out to completion and answered before the next line is read.
#pragma once

#include "actuate/accessibility/ax_commands.h"
#include "actuate/displays/display_service.h"
#include "actuate/input/input_events.h"
#include "actuate/input/sleep.h"

namespace orv::actuate {

// Runs orv-actuate over the given descriptors and returns the exit status, always 0:
// at end of input, after the reply to "quit" (the rest of the input is not read), and
// when the output is gone. Lines that are not one JSON object are skipped without an
// answer. SIGPIPE is ignored for the whole process so that a closed output ends the
// loop instead of killing the process.
int runActuate(InputEvents& events, DisplayService& displays, AxCommands& ax, int inFd, int outFd,
               Sleep sleep = sleepFor);

}  // namespace orv::actuate
