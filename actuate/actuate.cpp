#include "actuate/actuate.h"

#include <csignal>
#include <exception>

#include "actuate/command_table.h"
#include "actuate/emit.h"
#include "actuate/fields.h"
#include "actuate/replies.h"
#include "common/json_line.h"

namespace orv::actuate {
namespace {

// Failures are values everywhere below; this is the last resort against one that is not
// (an allocation that fails, say): the command is answered with what went wrong and the
// program goes on, instead of ending at std::terminate.
HandledCommand handleOrReportFailure(CommandTable& table, const Json& command) {
    std::string what = "unknown failure";
    try {
        return table.handle(command);
    } catch (const std::exception& failure) {
        what = failure.what();
    } catch (...) {
    }
    return {errorReply(integerField(command, "id"),
                       commandFailedError(textField(command, "cmd"), what)),
            false};
}

}  // namespace

int runActuate(InputEvents& events, DisplayService& displays, AxCommands& ax, int inFd, int outFd,
               Sleep sleep) {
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
        HandledCommand handled = handleOrReportFailure(table, *command);
        if (emit(outFd, handled.reply) == EmitResult::outputClosed || handled.quit) {
            return 0;
        }
    }
    return 0;
}

}  // namespace orv::actuate
