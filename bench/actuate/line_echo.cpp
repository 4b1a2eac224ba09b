// The baseline of the ping benchmark: a process that answers every line on its standard
// input with the same line, through the same line reader and one write per line, and
// does nothing else.
#include <unistd.h>

#include <string>

#include "common/json_line.h"

int main() {
    orv::LineReader reader(STDIN_FILENO);
    while (auto line = reader.next()) {
        line->push_back('\n');
        std::size_t done = 0;
        while (done < line->size()) {
            const ssize_t n = ::write(STDOUT_FILENO, line->data() + done, line->size() - done);
            if (n <= 0) {
                return 0;
            }
            done += std::size_t(n);
        }
    }
    return 0;
}
