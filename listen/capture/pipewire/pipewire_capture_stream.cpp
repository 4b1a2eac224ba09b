#include "listen/capture/pipewire/pipewire_capture_stream.h"

#include <errno.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "common/serial_queue.h"
#include "listen/capture/pipewire/pipewire_error.h"
#include "listen/capture/pipewire/pipewire_runtime.h"
#include "listen/capture/pipewire/sample_poster.h"
#include "listen/capture/pipewire/sample_ring.h"
#include "listen/capture/stream_reports.h"

namespace orv::listen::pipewire {
namespace {

// About 5 s of stereo audio at 48 kHz: room for the poster to fall behind for a while.
constexpr std::size_t RING_FLOATS = 1u << 19;

// The quantum the capture node asks the graph for. The graph runs at the shortest
// quantum any of its nodes asks for, so this is a cost imposed on every client of the
// user's desktop, not only on us: 256 frames (5.3 ms) made the player's CPU triple and
// put orv-listen at 2 % of a core. 1024 frames (21.3 ms) is PipeWire's usual default,
// so the capture does not shorten the quantum of a desktop that runs at it, follows a
// desktop whose other clients ask for less (a call application), and adds about 16 ms
// to a "speechStart" whose latency the 50 ms gate window dominates.
constexpr const char* NODE_LATENCY = "1024/48000";

// Pairs of input ports the capture node may grow to: at PlaybackLinker::LINKS_PER_PORT
// links a port, room for 4096 stereo streams, past what one process's descriptors allow
// (every stream linked costs the capture a few).
constexpr std::size_t MAX_PORT_PAIRS = 64;

// The cycle's sum of all pairs is built in blocks of this many frames (the largest
// quantum PipeWire is configured for by default is 8192).
constexpr std::uint32_t MIX_FRAMES = 8192;

// How long teardown waits for the daemon to confirm that the links are gone.
constexpr auto UNLINK_BOUND = std::chrono::seconds(2);

}  // namespace

// Everything one capture owns. Lives in a shared pointer so that tasks on the service
// queue keep it while they run; PipeWire callbacks use the raw pointer, which the loop
// cannot outlive.
class PipeWireCaptureStream::Session {
  public:
    Session(CaptureNodeSettings settings, std::shared_ptr<StreamDelegate> delegate)
        : settings_(std::move(settings)),
          reports_(std::move(delegate)),
          ring_(RING_FLOATS),
          poster_(ring_) {}
    ~Session() { teardown(); }

    void setOutput(std::shared_ptr<StreamOutput> output, std::shared_ptr<SerialQueue> queue) {
        poster_.setOutput(std::move(output), std::move(queue));
    }

    // On the service queue.
    void start(CompletionHandler completion);
    // On the service queue (or in the destructor). Idempotent.
    void teardown();

  private:
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void onCoreDone(void* data, std::uint32_t id, int seq);
    static void onFilterState(void* data, pw_filter_state old, pw_filter_state state,
                              const char* error);
    static void onProcess(void* data, spa_io_position* position);

    void fail(const PlatformError& error) { reports_.fail(error); }
    void completeStart(std::optional<PlatformError> error) {
        reports_.completeStart(std::move(error));
    }
    // On the loop thread (or with the loop locked).
    bool addPortPair();
    // With the loop locked: destroys the linker's links and waits (bounded) until the
    // daemon has handled that.
    void unlink();

    CaptureNodeSettings settings_;
    StreamReports reports_;
    SampleRing ring_;
    SamplePoster poster_;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_hook coreListener_{};
    pw_filter* filter_ = nullptr;
    spa_hook filterListener_{};
    // Written on the loop thread before the count that publishes them; the real-time
    // thread reads the first `portPairs_` of each.
    std::array<void*, MAX_PORT_PAIRS> leftPorts_{};
    std::array<void*, MAX_PORT_PAIRS> rightPorts_{};
    std::atomic<std::size_t> portPairs_{0};
    std::array<float, MIX_FRAMES> leftMix_{};   // real-time thread only
    std::array<float, MIX_FRAMES> rightMix_{};  // real-time thread only
    std::unique_ptr<PlaybackLinker> linker_;
    bool nodeSeen_ = false;
    int unlinkSeq_ = -1;
    bool unlinked_ = false;  // the daemon answered the round trip, or the connection ended
    bool connectionFailed_ = false;
};

void PipeWireCaptureStream::Session::start(CompletionHandler completion) {
    reports_.awaitStart(std::move(completion));
    if (reports_.stopped()) {
        completeStart(pipeWireError(-ECANCELED, "the capture was stopped before it started"));
        return;
    }
    ensurePipeWire();
    loop_ = pw_thread_loop_new("orv-pipewire", nullptr);
    if (loop_ == nullptr) {
        completeStart(pipeWireError(-errno, "cannot create the PipeWire loop"));
        return;
    }
    // The real-time client configuration: the capture node's data thread asks for
    // real-time priority, so that a busy machine does not make it miss graph cycles.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        int code = -errno;
        teardown();
        completeStart(pipeWireError(code, "cannot create the PipeWire context"));
        return;
    }
    pw_thread_loop_lock(loop_);
    std::string why;
    core_ = orv::pipewire::connectOwnDaemon(context_, &why);
    if (core_ == nullptr) {
        int code = -errno;
        pw_thread_loop_unlock(loop_);
        teardown();
        completeStart(pipeWireError(code, "cannot connect to the PipeWire daemon (" + why + ")"));
        return;
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = &Session::onCoreError;
        e.done = &Session::onCoreDone;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    linker_ = std::make_unique<PlaybackLinker>(core_, settings_.targets);

    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS,
        "Stream/Input/Audio", PW_KEY_NODE_NAME, "orv-listen", PW_KEY_NODE_DESCRIPTION,
        "orv-listen application audio capture", PW_KEY_NODE_AUTOCONNECT, "false",
        PW_KEY_NODE_LATENCY, NODE_LATENCY, nullptr);
    if (settings_.preferredRate > 0) {
        pw_properties_setf(props, PW_KEY_NODE_RATE, "1/%lld",
                           static_cast<long long>(settings_.preferredRate));
    }
    filter_ = pw_filter_new(core_, "orv-listen", props);
    if (filter_ == nullptr) {
        int code = -errno;
        pw_thread_loop_unlock(loop_);
        teardown();
        completeStart(pipeWireError(code, "cannot create the capture node"));
        return;
    }
    static const pw_filter_events filterEvents = [] {
        pw_filter_events e{};
        e.version = PW_VERSION_FILTER_EVENTS;
        e.state_changed = &Session::onFilterState;
        e.process = &Session::onProcess;
        return e;
    }();
    pw_filter_add_listener(filter_, &filterListener_, &filterEvents, this);
    int result =
        addPortPair() ? pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) : -ENOMEM;
    pw_thread_loop_unlock(loop_);
    if (result < 0) {
        teardown();
        completeStart(pipeWireError(result, "cannot connect the capture node"));
        return;
    }
    poster_.start();
}

bool PipeWireCaptureStream::Session::addPortPair() {
    const std::size_t pair = portPairs_.load(std::memory_order_relaxed);
    if (pair >= MAX_PORT_PAIRS) {
        return false;
    }
    // The first pair keeps the names it always had; later ones are numbered from 2.
    const std::string suffix = pair == 0 ? "" : "_" + std::to_string(pair + 1);
    auto addPort = [this](const std::string& name, const char* channel) {
        return pw_filter_add_port(
            filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                              name.c_str(), PW_KEY_AUDIO_CHANNEL, channel, nullptr),
            nullptr, 0);
    };
    void* left = addPort("input_FL" + suffix, "FL");
    void* right = addPort("input_FR" + suffix, "FR");
    if (left == nullptr || right == nullptr) {
        // A lone port stays unused: the linker links only where both sides are.
        return false;
    }
    leftPorts_[pair] = left;
    rightPorts_[pair] = right;
    portPairs_.store(pair + 1, std::memory_order_release);
    return true;
}

void PipeWireCaptureStream::Session::unlink() {
    linker_.reset();
    if (core_ == nullptr || connectionFailed_) {
        return;
    }
    unlinked_ = false;
    unlinkSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    if (unlinkSeq_ < 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + UNLINK_BOUND;
    while (!unlinked_ && std::chrono::steady_clock::now() < deadline) {
        // Releases the lock while it waits, so that the loop handles the daemon's answers.
        pw_thread_loop_timed_wait(loop_, 1);
    }
}

void PipeWireCaptureStream::Session::teardown() {
    reports_.markStopped();
    poster_.stop();
    if (loop_ != nullptr) {
        pw_thread_loop_lock(loop_);
        unlink();
        if (filter_ != nullptr) {
            spa_hook_remove(&filterListener_);
            pw_filter_destroy(filter_);
            filter_ = nullptr;
        }
        if (core_ != nullptr) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
}

void PipeWireCaptureStream::Session::onCoreDone(void* data, std::uint32_t id, int seq) {
    auto& self = *static_cast<Session*>(data);
    if (id == PW_ID_CORE && seq == self.unlinkSeq_) {
        self.unlinked_ = true;
        pw_thread_loop_signal(self.loop_, false);
    }
}

void PipeWireCaptureStream::Session::onCoreError(void* data, std::uint32_t id, int, int res,
                                                 const char* message) {
    auto& self = *static_cast<Session*>(data);
    if (!coreErrorEndsConnection(id, res)) {
        return;
    }
    self.connectionFailed_ = true;
    self.unlinked_ = true;
    pw_thread_loop_signal(self.loop_, false);
    std::string what = res == -EPIPE ? "the connection to the PipeWire daemon was lost"
                                     : "the PipeWire daemon reported an error";
    if (message != nullptr && *message != '\0' && res != -EPIPE) {
        what += std::string(" (") + message + ")";
    }
    self.fail(pipeWireError(res < 0 ? res : -EIO, what));
}

void PipeWireCaptureStream::Session::onFilterState(void* data, pw_filter_state,
                                                   pw_filter_state state, const char* error) {
    auto& self = *static_cast<Session*>(data);
    if (state == PW_FILTER_STATE_ERROR) {
        std::string what = "PipeWire ended the capture node";
        if (error != nullptr && *error != '\0') {
            what += std::string(": ") + error;
        }
        self.fail(pipeWireError(-EIO, what));
        return;
    }
    if ((state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING) &&
        !self.nodeSeen_ && self.linker_) {
        std::uint32_t nodeId = pw_filter_get_node_id(self.filter_);
        if (nodeId == SPA_ID_INVALID) {
            return;
        }
        self.nodeSeen_ = true;
        self.linker_->setCaptureNode(
            nodeId, [&self] { self.completeStart(std::nullopt); },
            [&self] { return self.addPortPair(); });
    }
}

void PipeWireCaptureStream::Session::onProcess(void* data, spa_io_position* position) {
    // PipeWire's real-time thread: no lock, no allocation, nothing that blocks; the only
    // system call is the poster's wake, a non-blocking eventfd write at most once a cycle.
    auto& self = *static_cast<Session*>(data);
    if (position == nullptr) {
        return;
    }
    const auto frames = static_cast<std::uint32_t>(position->clock.duration);
    const std::uint32_t rate = position->clock.rate.denom;
    if (frames == 0 || rate == 0) {
        return;
    }
    const std::size_t pairs = self.portPairs_.load(std::memory_order_acquire);
    if (pairs == 1) {
        auto* left =
            static_cast<const float*>(pw_filter_get_dsp_buffer(self.leftPorts_[0], frames));
        auto* right =
            static_cast<const float*>(pw_filter_get_dsp_buffer(self.rightPorts_[0], frames));
        if (left != nullptr || right != nullptr) {
            self.ring_.push(frames, rate, left, right);
            self.poster_.pushed(frames, rate);
        }
        return;
    }
    // Several pairs: PipeWire has mixed each port's links; the pairs are summed here.
    // A port without links has no buffer and adds nothing.
    const float* lefts[MAX_PORT_PAIRS];
    const float* rights[MAX_PORT_PAIRS];
    bool any = false;
    for (std::size_t p = 0; p < pairs; ++p) {
        lefts[p] = static_cast<const float*>(pw_filter_get_dsp_buffer(self.leftPorts_[p], frames));
        rights[p] =
            static_cast<const float*>(pw_filter_get_dsp_buffer(self.rightPorts_[p], frames));
        any = any || lefts[p] != nullptr || rights[p] != nullptr;
    }
    if (!any) {
        return;
    }
    for (std::uint32_t done = 0; done < frames; done += MIX_FRAMES) {
        const std::uint32_t count = std::min(MIX_FRAMES, frames - done);
        std::fill_n(self.leftMix_.begin(), count, 0.f);
        std::fill_n(self.rightMix_.begin(), count, 0.f);
        for (std::size_t p = 0; p < pairs; ++p) {
            for (std::uint32_t i = 0; lefts[p] != nullptr && i < count; ++i) {
                self.leftMix_[i] += lefts[p][done + i];
            }
            for (std::uint32_t i = 0; rights[p] != nullptr && i < count; ++i) {
                self.rightMix_[i] += rights[p][done + i];
            }
        }
        self.ring_.push(count, rate, self.leftMix_.data(), self.rightMix_.data());
    }
    self.poster_.pushed(frames, rate);
}

PipeWireCaptureStream::PipeWireCaptureStream(std::shared_ptr<SerialQueue> serviceQueue,
                                             CaptureNodeSettings settings,
                                             std::shared_ptr<StreamDelegate> delegate)
    : serviceQueue_(std::move(serviceQueue)),
      session_(std::make_shared<Session>(std::move(settings), std::move(delegate))) {}

PipeWireCaptureStream::~PipeWireCaptureStream() {
    // The session's last owner may then be the queue's task; its destructor runs there.
    serviceQueue_->async([session = std::move(session_)] { session->teardown(); });
}

std::optional<PlatformError> PipeWireCaptureStream::addStreamOutput(
    std::shared_ptr<StreamOutput> output, StreamOutputType type,
    std::shared_ptr<SerialQueue> sampleHandlerQueue) {
    if (!output || !sampleHandlerQueue) {
        return pipeWireError(-EINVAL, "a stream output needs a receiver and a queue");
    }
    // Only audio is captured; a screen output is accepted and never called.
    if (type == StreamOutputType::audio) {
        session_->setOutput(std::move(output), std::move(sampleHandlerQueue));
    }
    return std::nullopt;
}

void PipeWireCaptureStream::startCapture(CompletionHandler completion) {
    serviceQueue_->async([session = session_, completion = std::move(completion)]() mutable {
        session->start(std::move(completion));
    });
}

void PipeWireCaptureStream::stopCapture(CompletionHandler completion) {
    serviceQueue_->async([session = session_, completion = std::move(completion)] {
        session->teardown();
        if (completion) {
            completion(std::nullopt);
        }
    });
}

}  // namespace orv::listen::pipewire
