// The hand-off of captured audio out of the real-time thread, with real threads: the
// ring between a producer and a consumer, and the poster that empties the ring onto a
// serial queue. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/serial_queue.h"
#include "listen/capture/pipewire/sample_poster.h"
#include "listen/capture/pipewire/sample_ring.h"

namespace orv::listen::pipewire {
namespace {

// A producer thread and a consumer thread: every block arrives whole and in order. The
// producer retries a block that did not fit, so none is lost; the wait is bounded.
TEST(SampleRing, ProducerAndConsumerOnTwoThreads) {
    SampleRing ring(1024);
    constexpr std::uint32_t kBlocks = 20000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread producer([&] {
        float samples[64];
        for (std::uint32_t n = 0; n < kBlocks; ++n) {
            for (float& s : samples) {
                s = static_cast<float>(n);
            }
            while (!ring.push(32, n, samples, samples + 32) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t received = 0;
    bool inOrder = true, whole = true;
    SampleRing::Block block;
    while (received < kBlocks && std::chrono::steady_clock::now() < deadline) {
        if (!ring.pop(block)) {
            std::this_thread::yield();
            continue;
        }
        inOrder = inOrder && block.rate == received;
        whole = whole && block.samples.size() == 64u;
        for (float s : block.samples) {
            whole = whole && s == static_cast<float>(block.rate);
        }
        ++received;
    }
    producer.join();
    EXPECT_EQ(received, kBlocks);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(whole);
}

// Records what reaches the stream output, on the output's queue.
class CollectingOutput : public StreamOutput {
  public:
    void didOutputSampleBuffer(const AudioSampleBuffer& buffer, StreamOutputType type) override {
        std::lock_guard lock(mutex);
        ASSERT_EQ(type, StreamOutputType::audio);
        ASSERT_EQ(buffer.buffers.size(), 2u);
        const auto frames = static_cast<std::size_t>(buffer.frameCount);
        for (std::size_t i = 0; i < frames; ++i) {
            left.push_back(buffer.buffers[0].data[i]);
            right.push_back(buffer.buffers[1].data[i]);
        }
        rates.push_back(buffer.sampleRate);
    }
    std::mutex mutex;
    std::vector<float> left, right;
    std::vector<double> rates;
};

// A producer in the role of the real-time thread writes numbered frames; everything
// reaches the output in order, split by rate, and nothing arrives after stop().
TEST(SamplePoster, DeliversEveryFrameInOrderOnTheOutputQueue) {
    SampleRing ring(1 << 16);
    SamplePoster poster(ring);
    auto output = std::make_shared<CollectingOutput>();
    auto queue = std::make_shared<SerialQueue>("test.audio");
    poster.setOutput(output, queue);
    poster.start();

    constexpr int kBlocks = 400;
    constexpr std::uint32_t kFrames = 128;
    std::thread producer([&] {
        float left[kFrames], right[kFrames];
        for (int n = 0; n < kBlocks; ++n) {
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                left[i] = static_cast<float>(n * kFrames + i);
                right[i] = -left[i];
            }
            const std::uint32_t rate = n < kBlocks / 2 ? 48000 : 44100;
            while (!ring.push(kFrames, rate, left, right)) {
                std::this_thread::yield();
            }
            if (n % 16 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    producer.join();
    const std::size_t total = static_cast<std::size_t>(kBlocks) * kFrames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(output->mutex);
            if (output->left.size() >= total) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    poster.stop();
    queue->sync([] {});
    const std::size_t delivered = output->left.size();
    ASSERT_EQ(delivered, total);
    for (std::size_t i = 0; i < total; ++i) {
        ASSERT_EQ(output->left[i], static_cast<float>(i)) << i;
        ASSERT_EQ(output->right[i], -static_cast<float>(i)) << i;
    }
    // A buffer never mixes two rates: 48000 first, then 44100.
    bool switched = false;
    for (double rate : output->rates) {
        switched = switched || rate == 44100;
        EXPECT_EQ(rate, switched ? 44100 : 48000);
    }
    EXPECT_TRUE(switched);

    // After stop nothing more is posted.
    float silence[kFrames] = {};
    ring.push(kFrames, 48000, silence, silence);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue->sync([] {});
    EXPECT_EQ(output->left.size(), delivered);
}

// An output that asks for a set amount of audio before it writes again.
class AskingOutput : public CollectingOutput {
  public:
    std::optional<std::chrono::microseconds> audioUntilNextWrite() override { return wanted; }
    std::optional<std::chrono::microseconds> wanted;
    std::size_t frames(std::size_t buffer) {
        std::lock_guard lock(mutex);
        return buffer < sizes.size() ? sizes[buffer] : 0;
    }
    std::size_t buffers() {
        std::lock_guard lock(mutex);
        return sizes.size();
    }
    void didOutputSampleBuffer(const AudioSampleBuffer& buffer, StreamOutputType type) override {
        CollectingOutput::didOutputSampleBuffer(buffer, type);
        std::lock_guard lock(mutex);
        sizes.push_back(static_cast<std::size_t>(buffer.frameCount));
    }
    std::vector<std::size_t> sizes;
};

// The real-time side wakes the poster only once the output has what it asked for, held
// within the poster's bounds; until it has asked, about every 20 ms of audio. With the
// poll out of the way, every buffer delivered is one wake.
TEST(SamplePoster, WakesOnceTheOutputHasTheAudioItAskedFor) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    constexpr std::uint32_t kFrames = 1024;  // 21.3 ms at 48 kHz
    constexpr std::uint32_t kRate = 48000;
    struct Case {
        std::optional<microseconds> asked;
        microseconds wake;      // what the poster then waits for
        std::size_t perBuffer;  // blocks in each buffer after the first
    };
    const Case cases[] = {
        {microseconds(60000), microseconds(60000), 3},  // 64 ms >= 60 ms
        {microseconds(42000), microseconds(42000), 2},  // 42.7 ms >= 42 ms
        {std::nullopt, SamplePoster::DEFAULT_WAKE, 1},  // the old pace
        {microseconds(500), SamplePoster::SHORTEST_WAKE, 1},
        {std::chrono::seconds(5), SamplePoster::LONGEST_WAKE, 5},  // 106.7 ms >= 100 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wake.count());
        SampleRing ring(1 << 20);
        SamplePoster poster(ring, SamplePoster::DEFAULT_MAX_BACKLOG, std::chrono::hours(1));
        auto output = std::make_shared<AskingOutput>();
        output->wanted = c.asked;
        auto queue = std::make_shared<SerialQueue>("test.audio");
        poster.setOutput(output, queue);
        poster.start();
        float samples[2 * kFrames] = {};
        auto pushBlock = [&] {
            ASSERT_TRUE(ring.push(kFrames, kRate, samples, samples + kFrames));
            poster.pushed(kFrames, kRate);
        };
        auto waitFor = [&](std::size_t buffers) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (output->buffers() < buffers && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            queue->sync([] {});
        };
        // The first block wakes it at the old pace; the output then answers.
        pushBlock();
        waitFor(1);
        ASSERT_EQ(output->frames(0), kFrames);
        EXPECT_EQ(poster.wakeAfter(), c.wake);
        for (std::size_t buffer = 1; buffer <= 2; ++buffer) {
            for (std::size_t block = 0; block < c.perBuffer; ++block) {
                pushBlock();
            }
            waitFor(buffer + 1);
            EXPECT_EQ(output->frames(buffer), c.perBuffer * kFrames) << buffer;
        }
        poster.stop();
        EXPECT_EQ(output->buffers(), 3u);
    }
}

// A queue that does not move (its writes to standard output block): the poster keeps at
// most about its bound of audio waiting there and drops the rest; once the queue moves
// again, what was kept arrives in order and new audio flows.
TEST(SamplePoster, BoundsTheAudioWaitingOnABlockedQueue) {
    using std::chrono::microseconds;
    constexpr std::uint32_t kFrames = 1024;
    constexpr std::uint32_t kRate = 48000;
    constexpr auto kBound = std::chrono::milliseconds(1000);
    // The poster joins blocks into buffers of at most 16384 frames.
    constexpr microseconds kLongestBuffer(16384LL * 1000000 / kRate);
    SampleRing ring(1 << 22);
    SamplePoster poster(ring, kBound);
    auto output = std::make_shared<CollectingOutput>();
    auto queue = std::make_shared<SerialQueue>("test.audio");
    poster.setOutput(output, queue);

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    queue->async([&] {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
    });
    poster.start();

    // Three seconds of numbered frames while the queue is stuck.
    constexpr int kBlocks = 3 * kRate / kFrames;
    float left[kFrames], right[kFrames];
    for (int n = 0; n < kBlocks; ++n) {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            left[i] = right[i] = static_cast<float>(n * kFrames + i);
        }
        EXPECT_TRUE(ring.push(kFrames, kRate, left, right));  // no early return: the queue waits
    }
    const microseconds pushed(static_cast<std::int64_t>(kBlocks) * kFrames * 1000000 / kRate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Every buffer's length is rounded down to a microsecond.
    while (poster.backlog() + poster.droppedBehind() + microseconds(kBlocks) < pushed &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const microseconds kept = poster.backlog();
    EXPECT_GE(poster.backlog() + poster.droppedBehind() + microseconds(kBlocks), pushed);
    EXPECT_LE(kept, kBound + kLongestBuffer);
    EXPECT_GT(poster.droppedBehind(), pushed / 2);

    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    queue->sync([] {});
    std::size_t delivered = 0;
    {
        std::lock_guard lock(output->mutex);
        delivered = output->left.size();
        EXPECT_NEAR(static_cast<double>(delivered) * 1e6 / kRate, static_cast<double>(kept.count()),
                    kBlocks);
        for (std::size_t i = 1; i < delivered; ++i) {
            ASSERT_LT(output->left[i - 1], output->left[i]) << i;
        }
    }
    EXPECT_EQ(poster.backlog(), microseconds(0));

    // The queue moves again: new audio gets through.
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        left[i] = right[i] = -1.f;
    }
    ASSERT_TRUE(ring.push(kFrames, kRate, left, right));
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(output->mutex);
            if (output->left.size() >= delivered + kFrames) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    poster.stop();
    queue->sync([] {});
    std::lock_guard lock(output->mutex);
    ASSERT_EQ(output->left.size(), delivered + kFrames);
    EXPECT_EQ(output->left.back(), -1.f);
}

}  // namespace
}  // namespace orv::listen::pipewire
