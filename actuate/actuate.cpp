#include "actuate/actuate.h"

#include <csignal>

#include "actuate/command_table.h"
#include "actuate/emit.h"
#include "actuate/replies.h"
#include "common/json_line.h"

namespace orv::actuate {

int runActuate(InputEvents& events, DisplayService& displays, AxCommands& ax, int inFd, int outFd, Sleep sleep) {
    std::signal(SIGPIPE, SIG_IGN);

    if (emit(outFd, readyLine()) == EmitResult::outputClosed) {
        return 0;
    }
    CommandTable table(events, displays, ax, std::move(sleep));
    LineReader reader(inFd);
    while (auto line = reader.next()) {
        auto command = parseObject(*line);
        if (!command) {
            continue;
        }
        HandledCommand handled = table.handle(*command);
        if (emit(outFd, handled.reply) == EmitResult::outputClosed || handled.quit) {
            return 0;
        }
    }
    return 0;
}

}  // namespace orv::actuate
