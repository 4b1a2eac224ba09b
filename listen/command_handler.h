// The command handler of orv-listen: executes one command object and writes its one
// reply on standard output.
//
// Commands: "probe" (consent query), "start" (capture an application's audio), "stop"
// (end the capture, then the process). Replies carry the command's "id" when it had a
// usable one: a number with an integral value in the signed 64-bit range.
#pragma once

#include "common/json_line.h"
#include "listen/capture/tap.h"

namespace orv::listen {

// Runs `command` and writes its reply. Returns true to go on reading commands, false
// after "stop", when the process is to end. Runs on the command reader's thread only.
bool handle(const orv::Json& command, Tap& tap);

}  // namespace orv::listen
