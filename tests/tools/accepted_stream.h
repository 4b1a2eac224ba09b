// The check that every test driving orv-listen makes of the whole standard output it
// read: the inspector's validating reader accepts it.
//
// One fault is accepted: the stream stops inside a record at its very end (the reader
// names the end offset as the fault). Tests close orv-listen's standard output, kill it
// in the middle of a capture, or stop reading while it still writes; the bytes read up
// to that point must then be a well-formed beginning of a stream. Every other fault,
// including a cut record whose bytes before the end are already wrong, fails the test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "tools/inspector/inspection.h"

namespace orv::testing {

// The fault that makes `bytes` unacceptable, if any.
inline std::optional<inspect::StreamError> unacceptedStreamFault(std::string_view bytes) {
    inspect::StreamReader reader;
    if (!reader.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
        return reader.finish();
    }
    auto fault = reader.finish();
    if (fault && fault->offset == bytes.size()) {
        return std::nullopt;  // cut short at the end: what was read is well formed
    }
    return fault;
}

// Fails the current test when the inspector does not accept `bytes`.
inline void expectAcceptedStream(std::string_view bytes, std::string_view who) {
    if (auto fault = unacceptedStreamFault(bytes)) {
        ADD_FAILURE() << "the inspector rejects the standard output of " << who << " ("
                      << bytes.size() << " bytes) at offset " << fault->offset << ": "
                      << fault->message;
    }
}

}  // namespace orv::testing
