// The stream inspector's reader on one input: the strict framing parser, the protocol
// validator and the content gathering, on bytes as orv-listen's standard output might
// carry them.
//
// Rules checked: the parser fed the stream in pieces (cut where the input's first byte
// says) finds exactly the records and the error that it finds in one go; records lie
// in increasing order of offset, inside the stream; an error names an offset inside
// the stream, and nothing follows it.
#include <algorithm>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/inspector/stream_content.h"
#include "tools/inspector/stream_parser.h"
#include "tools/inspector/stream_validator.h"

namespace inspect = orv::inspect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);

    inspect::ParsedStream whole = inspect::parseStream(bytes);

    inspect::StreamParser parser;
    std::vector<inspect::Record> pieces;
    std::optional<inspect::StreamError> error;
    for (std::size_t at = 0; at < bytes.size() && !error; at += step) {
        error = parser.feed(bytes.subspan(at, std::min(step, bytes.size() - at)), pieces);
    }
    if (!error) {
        error = parser.finish();
    }
    ORV_FUZZ_CHECK(error == whole.error, "pieces give the error of the whole");
    ORV_FUZZ_CHECK(pieces.size() == whole.records.size(), "pieces give the records of the whole");
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const inspect::Record& a = pieces[i];
        const inspect::Record& b = whole.records[i];
        ORV_FUZZ_CHECK(a.kind == b.kind && a.offset == b.offset && a.object == b.object &&
                           a.payload == b.payload,
                       "pieces give the same records");
        ORV_FUZZ_CHECK(i == 0 || a.offset > last, "records come in order");
        ORV_FUZZ_CHECK(a.offset < bytes.size(), "a record lies inside the stream");
        last = a.offset;
    }
    if (whole.error) {
        ORV_FUZZ_CHECK(whole.error->offset <= bytes.size(), "an error lies inside the stream");
        ORV_FUZZ_CHECK(whole.records.empty() || whole.records.back().offset < whole.error->offset,
                       "no record follows the error");
    }

    inspect::StreamValidator validator;
    inspect::StreamContent content;
    for (const inspect::Record& record : whole.records) {
        if (validator.check(record)) {
            break;
        }
        content.add(record);
    }
    content.finish();
    for (const inspect::SpeechSegment& segment : content.segments) {
        ORV_FUZZ_CHECK(segment.startMs <= segment.endMs, "a segment ends after it starts");
    }
    return 0;
}
