#include "listen/io/output.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/listen/io/child_output.h"

namespace orv::listen {
namespace {

using testing::ChildOptions;
using testing::kReturnedNormally;
using testing::runInChild;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

TEST(Output, RecordsAreWrittenByteExactToStandardOutputAndDiagnosticsToStandardError) {
    const std::vector<std::uint8_t> frame = pattern(8000);
    auto child = runInChild([&] {
        emit(orv::Json{{"evt", "speechStart"}, {"atMs", 0}});
        emitPcm(frame);
        emitPcm(std::vector<std::uint8_t>{0x01, 0xFF, 0x80});
        emit(orv::Json{{"ok", true}, {"detail", "a\nb \xc3\xa9"}});
        log("resampling 48000 Hz mono \xe2\x86\x92 16000 Hz");
    });
    EXPECT_EQ(child.exitStatus, kReturnedNormally);
    std::string expected = "{\"atMs\":0,\"evt\":\"speechStart\"}\nAUD 8000\n";
    expected.append(frame.begin(), frame.end());
    expected += "AUD 3\n\x01\xFF\x80";
    expected += "{\"detail\":\"a\\nb \xc3\xa9\",\"ok\":true}\n";
    EXPECT_EQ(child.out, expected);
    EXPECT_EQ(child.err, "[orv-listen] resampling 48000 Hz mono \xe2\x86\x92 16000 Hz\n");
}

TEST(Output, AnObjectThatIsNotValidUtf8IsDroppedWhole) {
    auto child = runInChild([] {
        emit(orv::Json{{"detail", "bad \xff byte"}});
        emit(orv::Json{{"ok", false}});
    });
    EXPECT_EQ(child.exitStatus, kReturnedNormally);
    EXPECT_EQ(child.out, "{\"ok\":false}\n");
    EXPECT_EQ(child.err, "");
}

TEST(Output, ABrokenStandardOutputEndsTheProcessWithStatusZeroAfterTheDiagnostic) {
    for (bool pcm : {false, true}) {
        auto child = runInChild(
            [pcm] {
                if (pcm) {
                    emitPcm(std::vector<std::uint8_t>(10, 1));
                } else {
                    emit(orv::Json{{"ok", true}});
                }
                log("still running");
            },
            ChildOptions{.closeStdoutReader = true});
        EXPECT_EQ(child.exitStatus, 0) << pcm;
        EXPECT_EQ(child.err, "[orv-listen] stdout closed; exiting\n") << pcm;
    }
}

TEST(Output, ErrorsOnOtherDescriptorsDropTheRestAndReturn) {
    auto child = runInChild([] {
        // A broken pipe on a descriptor other than standard output.
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        ::close(ends[0]);
        const char text[] = "lost";
        writeAll(ends[1], text, 4);
        // A full device, and a descriptor that is not open.
        int full = ::open("/dev/full", O_WRONLY);
        writeAll(full, text, 4);
        writeAll(999, text, 4);
        // Nothing to write is not an error either.
        writeAll(1, nullptr, 0);
        emit(orv::Json{{"after", true}});
    });
    EXPECT_EQ(child.exitStatus, kReturnedNormally);
    EXPECT_EQ(child.out, "{\"after\":true}\n");
    EXPECT_EQ(child.err, "");
}

// Reads everything from `fd` slowly enough that the writer finds the buffer full.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

TEST(Output, WouldBlockIsRetriedUntilTheWholeRecordIsWritten) {
    // Standard output a non-blocking socket with a small send buffer: a large record
    // meets EAGAIN many times before the reader has taken it all.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::vector<std::uint8_t> payload = pattern(1 << 22);
    orv::testing::ChildOptions socketOut;
    socketOut.pipeStdio = false;
    auto child = orv::testing::forkChild(
        [&] {
            ::close(pair[0]);
            int small = 4096;
            ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
            ::dup2(pair[1], 1);
            ::close(pair[1]);
            emitPcm(payload);
            return kReturnedNormally;
        },
        socketOut);
    ASSERT_TRUE(child);
    ::close(pair[1]);
    std::string out = drain(pair[0]);
    ::close(pair[0]);
    int status = 0;
    ASSERT_TRUE(child->waitExit(std::chrono::seconds(30), &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kReturnedNormally);
    std::string expected = "AUD 4194304\n";
    expected.append(payload.begin(), payload.end());
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

TEST(Output, InterruptedWritesAreRetriedUntilTheWholeRecordIsWritten) {
    // A timer signal without SA_RESTART interrupts the writer blocked on a full pipe.
    const std::vector<std::uint8_t> payload = pattern(1 << 22);
    auto child = runInChild([&] {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        action.sa_flags = 0;
        ::sigaction(SIGALRM, &action, nullptr);
        itimerval every{{0, 200}, {0, 200}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        emitPcm(payload);
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
    });
    EXPECT_EQ(child.exitStatus, kReturnedNormally);
    std::string expected = "AUD 4194304\n";
    expected.append(payload.begin(), payload.end());
    EXPECT_EQ(child.out.size(), expected.size());
    EXPECT_TRUE(child.out == expected);
}

}  // namespace
}  // namespace orv::listen
