// The pointer position as Mutter's monitor streams carry it. A ScreenCast stream
// recorded with cursor mode "metadata" attaches to each buffer where the pointer is on
// that monitor (in the monitor's pixels), or that it is not on it, and records a buffer
// whenever the pointer moves. A reader consumes every monitor stream of a session from
// the user's PipeWire daemon, in whatever video format the stream offers (the pictures
// are not looked at), and keeps what the buffers said.
//
// Only the daemon's socket in the user's runtime folder is opened, and only when the
// kernel says its listener runs as this user. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orv::actuate::mutter {

// Where a stream last said the pointer is.
struct StreamCursorReport {
    std::size_t stream = 0;      // index into the node ids given to open()
    std::int32_t x = 0, y = 0;   // in that monitor's pixels
    std::uint64_t sequence = 0;  // counts the reports of every stream, from 1
};

class StreamCursor {
  public:
    // A reader of the PipeWire nodes `nodeIds` (one per monitor stream), connecting
    // in the background; nothing when PipeWire cannot be reached.
    static std::unique_ptr<StreamCursor> open(const std::vector<std::uint32_t>& nodeIds);
    ~StreamCursor();

    StreamCursor(const StreamCursor&) = delete;
    StreamCursor& operator=(const StreamCursor&) = delete;

    // The newest report that puts the pointer on a monitor, waiting until one for which
    // `wanted` holds has come or the deadline passes; nothing when no stream has put
    // the pointer anywhere yet.
    std::optional<StreamCursorReport> waitFor(
        const std::function<bool(const StreamCursorReport&)>& wanted,
        std::chrono::steady_clock::time_point deadline);

    // How many reports have come so far (the sequence number of the newest).
    std::uint64_t reports() const;

  private:
    struct State;
    explicit StreamCursor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orv::actuate::mutter
