#include "listen/command_reader.h"

#include <string>

#include "common/json_line.h"
#include "common/unicode.h"
#include "listen/command_handler.h"
#include "listen/io/output.h"

namespace orv::listen {

ReaderEnd readCommands(int fd, Tap& tap) {
    LineReader reader(fd);
    while (std::optional<std::string> line = reader.next()) {
        std::string text = trimWhitespaceAndNewlines(*line);
        if (text.empty()) {
            continue;
        }
        std::optional<orv::Json> command = parseObject(text);
        if (!command) {
            log("ignoring unparseable stdin line");
            continue;
        }
        if (!handle(*command, tap)) {
            return ReaderEnd::stopCommand;
        }
    }
    tap.stop();
    return ReaderEnd::endOfInput;
}

}  // namespace orv::listen
