// The command reader of orv-listen: one command line at a time from standard input,
// each executed and answered before the next line is read.
#pragma once

#include "listen/capture/tap.h"

namespace orv::listen {

enum class ReaderEnd {
    stopCommand,  // "stop" was answered
    endOfInput,   // input ended (or could not be read); the capture has been stopped
};

// Reads lines from `fd` until "stop" or the end of input. Each line is trimmed of white
// space and line breaks; blank lines are skipped silently; a line that is not a JSON
// object logs "ignoring unparseable stdin line"; every object goes to handle(). At the
// end of input the capture is stopped, so its last frame and a pending "speechEnd" are
// written, and nothing is replied.
ReaderEnd readCommands(int fd, Tap& tap);

}  // namespace orv::listen
