// The only writers of orv-listen's standard output and standard error.
//
// Standard output carries whole records, never interleaved: a JSON line (compact JSON
// and one line feed) or a PCM frame ("AUD ", the payload length in decimal, a line feed,
// then the payload). Every record is written under one hold of ioLock, the innermost
// lock of the program: callers release their own locks before calling emit or emitPcm.
// Output is unbuffered; each record goes to the descriptor as soon as it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_line.h"

namespace orv::listen {

// Writes the whole buffer to `fd`, retrying EINTR at once and, on a non-blocking
// descriptor that is full (EAGAIN), waiting in poll() until it takes more: a host that
// reads slowly holds the writer back without costing a core. A zero-byte write drops the
// rest silently; so does any other error, and a closed reader of a descriptor other than
// 1. A closed standard output (a broken pipe, or poll() reporting an error or hang-up on
// descriptor 1) writes "[orv-listen] stdout closed; exiting" to standard error and ends
// the process with status 0, whatever thread or lock the caller holds. Takes no lock.
void writeAll(int fd, const void* data, std::size_t size);

// "[orv-listen] " + message + "\n" on descriptor 2, in one writeAll. Takes no lock.
void log(std::string_view message);

// A task queue's failure handler that logs "a task of <queue> failed: <what>".
std::function<void(const std::string&)> logTaskFailuresOf(std::string queue);

// Writes `object` as one compact JSON line on descriptor 1 while holding ioLock. An
// object that cannot be serialised as UTF-8 is dropped silently.
void emit(const orv::Json& object);

// Writes one PCM frame, "AUD <n>\n" and then the payload, on descriptor 1 within one
// hold of ioLock. The payload is written from the caller's buffer; it is not copied.
void emitPcm(std::span<const std::uint8_t> payload);

// A destination for the records of emit and emitPcm other than descriptor 1.
// The program never installs one. Benchmarks install one to measure the audio path
// without the cost of a pipe.
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    // One whole record, called under ioLock: `head` is a JSON line with its line feed, or
    // a PCM frame header; `payload` is the frame's payload, empty for a JSON line.
    virtual void write(std::string_view head, std::span<const std::uint8_t> payload) = 0;
};

// Routes every later record of emit and emitPcm to `sink` (nullptr: back to
// descriptor 1). Set once, before any thread writes; the pointer is read without a lock.
// The sink must outlive every writer.
void setOutputSink(OutputSink* sink);

}  // namespace orv::listen
