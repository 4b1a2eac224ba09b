// writeWhole on a non-blocking pipe: a reader that drains late still gets every byte in
// order, and a reader that goes away ends the write as a closed output, whether it left
// while the pipe had room or while the writer was waiting for it.
#include "common/fd_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>

namespace orv {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
        // Only the writing end is non-blocking, as a host hands it over.
        EXPECT_EQ(::fcntl(write, F_SETFL, ::fcntl(write, F_GETFL) | O_NONBLOCK), 0);
    }
    ~Pipe() {
        closeRead();
        if (write >= 0) {
            ::close(write);
        }
    }
    void closeRead() {
        if (read >= 0) {
            ::close(read);
            read = -1;
        }
    }
};

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return text;
}

class FdWriteTest : public ::testing::Test {
  protected:
    void SetUp() override { previous_ = std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { std::signal(SIGPIPE, previous_); }

  private:
    void (*previous_)(int) = nullptr;
};

TEST_F(FdWriteTest, ALateReaderGetsEveryByteInOrder) {
    Pipe pipe;
    const std::string text = pattern(4 * 1024 * 1024);  // far beyond the pipe's buffer
    auto writer = std::async(std::launch::async,
                             [&] { return writeWhole(pipe.write, text.data(), text.size()); });
    std::string got;
    char buffer[65536];
    while (got.size() < text.size()) {
        const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(writer.get(), WriteOutcome::written);
    EXPECT_TRUE(got == text) << "the bytes differ";
}

TEST_F(FdWriteTest, AReaderThatLeavesIsAClosedOutput) {
    {
        Pipe pipe;
        pipe.closeRead();
        EXPECT_EQ(writeWhole(pipe.write, "x\n", 2), WriteOutcome::closed);
    }
    {
        // The writer is waiting in poll() for a full pipe when the reader goes.
        Pipe pipe;
        const std::string text = pattern(1024 * 1024);
        auto writer = std::async(std::launch::async,
                                 [&] { return writeWhole(pipe.write, text.data(), text.size()); });
        // The pipe is full once the writer can put nothing more into it.
        pollfd entry{pipe.write, POLLOUT, 0};
        while (::poll(&entry, 1, 0) == 1) {
            ASSERT_NE(writer.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
        }
        pipe.closeRead();
        EXPECT_EQ(writer.get(), WriteOutcome::closed);
    }
}

}  // namespace
}  // namespace orv
