// The hand-off of captured audio out of the real-time thread, with real threads: the
// ring between a producer and a consumer, and the poster that empties the ring onto a
// serial queue. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
