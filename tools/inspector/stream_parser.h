// Strict reader of the byte stream that orv-listen writes on its standard output.
//
// The stream is a sequence of records. A record that starts with '{' is a JSON line:
// one compact JSON object and a line feed. A record that starts with 'A' is a PCM
// frame: "AUD ", the payload length in decimal (no sign, no leading zero), a line feed
// and that many payload bytes. Any other first byte is malformed.
//
// The parser only knows the framing: what the objects mean and which frame may be short
// is the validator's business (stream_validator.h). It is incremental, so that a stream
// can be checked as it arrives, and it stops at the first malformed byte: the error
// names that byte's offset from the start of the stream, and nothing after it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json_line.h"

namespace orv::inspect {

// The payload of every frame but the last one of a capture: 250 ms of 16-bit mono at
// 16000 Hz. JSON lines have no such bound: a reply echoes whatever the host sent (an
// unknown command's name, an application identifier), however long.
inline constexpr std::size_t FULL_FRAME_BYTES = 8000;

struct StreamError {
    std::uint64_t offset = 0;  // of the first byte that makes the stream malformed
    std::string message;
    bool operator==(const StreamError&) const = default;
};

struct Record {
    enum class Kind { json, frame };
    Kind kind = Kind::json;
    std::uint64_t offset = 0;           // of the record's first byte
    Json object;                        // json: the parsed object
    std::vector<std::uint8_t> payload;  // frame: the payload bytes
};

class StreamParser {
  public:
    // Reads `bytes`, the continuation of the stream, and appends every record they
    // complete to `records`. Returns the error once the stream is malformed; from then
    // on every call returns the same error and reads nothing.
    std::optional<StreamError> feed(std::span<const std::uint8_t> bytes,
                                    std::vector<Record>& records);

    // The end of the stream: a record that is not complete is an error at the end
    // offset (or earlier, where its bytes are already wrong).
    std::optional<StreamError> finish();

    // Bytes read so far.
    std::uint64_t offset() const { return base_ + buffer_.size(); }
    const std::optional<StreamError>& error() const { return error_; }

  private:
    enum class Step { record, needMore, failed };
    Step readRecord(std::vector<Record>& records, bool atEnd);
    Step readJsonLine(std::vector<Record>& records, bool atEnd);
    Step readFrame(std::vector<Record>& records, bool atEnd);
    Step fail(std::uint64_t offset, std::string message);
    void consume(std::size_t n);

    std::vector<std::uint8_t> buffer_;  // unread bytes from offset base_ on
    std::size_t head_ = 0;              // bytes of buffer_ already read
    std::size_t lineSearched_ = 0;      // bytes after head_ known to hold no line feed
    std::uint64_t base_ = 0;            // stream offset of buffer_[0]
    std::optional<StreamError> error_;
};

// The whole stream at once: its records up to the first error, and that error.
struct ParsedStream {
    std::vector<Record> records;
    std::optional<StreamError> error;
};
ParsedStream parseStream(std::span<const std::uint8_t> bytes);

// Where in `text` (one JSON line without its line feed) the line stops being a compact
// JSON object, as an index into `text`; nothing when it is one. An index equal to the
// size means the text ends too early.
std::optional<std::pair<std::size_t, std::string>> jsonLineFault(std::string_view text);

}  // namespace orv::inspect
