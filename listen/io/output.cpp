#include "listen/io/output.h"

#include "common/fd_write.h"

#include <charconv>
#include <mutex>
#include <string>

#include <unistd.h>

namespace orv::listen {

namespace {

// Serialises standard output: one record per hold. The innermost lock of the program.
std::mutex ioLock;

OutputSink* outputSink = nullptr;

constexpr std::string_view PREFIX = "[orv-listen] ";

// Writes one record to standard output, or to the installed sink. Called under ioLock.
void writeRecord(std::string_view head, std::span<const std::uint8_t> payload) {
    if (outputSink != nullptr) {
        outputSink->write(head, payload);
        return;
    }
    writeAll(1, head.data(), head.size());
    writeAll(1, payload.data(), payload.size());
}

}  // namespace

void writeAll(int fd, const void* data, std::size_t size) {
    if (writeWhole(fd, data, size) == WriteOutcome::closed && fd == 1) {
        log("stdout closed; exiting");
        // At once: other threads may be mid-record and locks may be held; nothing
        // this program writes is buffered, so no clean-up handler is needed.
        ::_exit(0);
    }
}

void log(std::string_view message) {
    std::string line;
    line.reserve(PREFIX.size() + message.size() + 1);
    line.append(PREFIX).append(message).push_back('\n');
    writeAll(2, line.data(), line.size());
}

std::function<void(const std::string&)> logTaskFailuresOf(std::string queue) {
    return [queue = std::move(queue)](const std::string& what) {
        log("a task of " + queue + " failed: " + what);
    };
}

void emit(const orv::Json& object) {
    // dumpLine gives compact JSON with its line feed, and nothing when the object cannot
    // be written as valid UTF-8.
    std::optional<std::string> line = dumpLine(object);
    if (!line) {
        return;
    }
    std::lock_guard hold(ioLock);
    writeRecord(*line, {});
}

void emitPcm(std::span<const std::uint8_t> payload) {
    char header[4 + 20 + 1] = {'A', 'U', 'D', ' '};
    char* end = std::to_chars(header + 4, header + sizeof header - 1, payload.size()).ptr;
    *end++ = '\n';
    std::lock_guard hold(ioLock);
    writeRecord(std::string_view(header, static_cast<std::size_t>(end - header)), payload);
}

void setOutputSink(OutputSink* sink) {
    outputSink = sink;
}

}  // namespace orv::listen
