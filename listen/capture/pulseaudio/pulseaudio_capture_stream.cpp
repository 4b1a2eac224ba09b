#include "listen/capture/pulseaudio/pulseaudio_capture_stream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/process_table.h"
#include "common/serial_queue.h"
#include "listen/capture/procfs/pulse_bridge.h"
#include "listen/capture/procfs/stream_owner.h"
#include "listen/capture/pulseaudio/monitor_mix.h"
#include "listen/capture/pulseaudio/pulseaudio_error.h"
#include "listen/capture/pulseaudio/pulseaudio_runtime.h"
#include "listen/capture/stream_reports.h"
#include "listen/io/output.h"

namespace orv::listen::pulseaudio {
namespace {

// How much audio the server gathers before it sends a record stream's data: short, so
// that speech events are not late; the 50 ms gate window dominates their latency.
constexpr std::uint32_t FRAGMENT_MS = 10;

// How far one record stream may run ahead of another before the mix stops waiting for
// the slower one (a stream whose first data the server holds back).
constexpr std::uint32_t MAX_LEAD_MS = 100;

// Audio posted to the output's queue and not yet handled, at most: past it (the host has
// stopped reading), buffers are dropped rather than memory growing.
constexpr std::int64_t MAX_BACKLOG_SECONDS = 60;

constexpr std::uint32_t CHANNELS = 2;

struct ClientRecord {
    std::optional<std::int32_t> claimedPid;
    std::optional<std::string> claimedBinary;
};

}  // namespace

class PulseAudioCaptureStream::Session {
  public:
    Session(RecordSettings settings, std::shared_ptr<StreamDelegate> delegate)
        : settings_(std::move(settings)),
          reports_(std::move(delegate)),
          mix_(static_cast<std::uint64_t>(settings_.rate) * MAX_LEAD_MS / 1000),
          backlogFrames_(std::make_shared<std::atomic<std::int64_t>>(0)) {}
    ~Session() { teardown(); }

    void setOutput(std::shared_ptr<StreamOutput> output, std::shared_ptr<SerialQueue> queue) {
        std::lock_guard lock(outputMutex_);
        output_ = std::move(output);
        queue_ = std::move(queue);
    }

    // On the service queue.
    void start(CompletionHandler completion);
    // On the service queue (or in the destructor). Idempotent.
    void teardown();

  private:
    // One record stream, on the monitor of the sink that `sinkInput` plays to.
    struct Record {
        Session* session = nullptr;
        std::uint32_t sinkInput = 0;
        std::uint32_t sink = 0;
        pa_stream* stream = nullptr;
    };

    static void onContextState(pa_context* context, void* data);
    static void onSinkInputEvent(pa_context* context, pa_subscription_event_type_t type,
                                 std::uint32_t index, void* data);
    static void onClient(pa_context* context, const pa_client_info* info, int eol, void* data);
    static void onSink(pa_context* context, const pa_sink_info* info, int eol, void* data);
    static void onSinkInput(pa_context* context, const pa_sink_input_info* info, int eol,
                            void* data);
    static void onRecordState(pa_stream* stream, void* data);
    static void onRecordRead(pa_stream* stream, std::size_t bytes, void* data);

    // Main loop thread (or with the loop locked) from here on.
    void refresh();
    // A step of the refresh was asked for; one that could not be asked ends the refresh.
    void expect(pa_operation* operation);
    void refreshFailed();
    void considerSinkInput(const pa_sink_input_info& info);
    void finishRefresh();
    bool isCaptured(std::uint32_t client) const;
    void attach(std::uint32_t sinkInput, std::uint32_t sink);
    void detach(std::uint32_t sinkInput);
    void postMixed();

    void fail(const PlatformError& error) { reports_.fail(error); }
    void completeStart(std::optional<PlatformError> error) {
        reports_.completeStart(std::move(error));
    }

    RecordSettings settings_;
    StreamReports reports_;
    MonitorMix mix_;
    std::vector<std::string> socketPaths_;
    std::optional<std::int32_t> serverPid_;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    // A refresh reads the clients, then the sinks, then the sink inputs; events that come
    // while one runs ask for one more.
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    std::optional<ServerAddress> server_;
    std::map<std::uint32_t, ClientRecord> clients_;
    std::map<std::uint32_t, std::string> monitorOfSink_;
    std::set<std::uint32_t> listedSinkInputs_;
    std::map<std::uint32_t, std::unique_ptr<Record>> records_;

    std::mutex outputMutex_;
    std::shared_ptr<StreamOutput> output_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<std::atomic<std::int64_t>> backlogFrames_;
    bool backlogReported_ = false;
};

void PulseAudioCaptureStream::Session::start(CompletionHandler completion) {
    reports_.awaitStart(std::move(completion));
    if (reports_.stopped()) {
        completeStart(pulseAudioError(0, "the capture was stopped before it started"));
        return;
    }
    socketPaths_ = procfs::pulseSocketPathsOfThisSession();
    // Kept for the session: libpulse resolves the path when it connects.
    server_ = serverAddress(socketPaths_);
    if (!server_) {
        completeStart(
            pulseAudioError(PA_ERR_CONNECTIONREFUSED,
                            "no unix socket of a PulseAudio server of this user is named"));
        return;
    }
    serverPid_ = procfs::pulseServerPid(socketPaths_);
    if (!serverPid_) {
        log("the PulseAudio server's process cannot be established from its socket; no "
            "application's audio can be attributed");
    }
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        completeStart(pulseAudioError(0, "cannot create the PulseAudio main loop"));
        return;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, CLIENT_NAME);
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), CLIENT_NAME, props);
    pa_proplist_free(props);
    if (context_ == nullptr) {
        teardown();
        completeStart(pulseAudioError(0, "cannot create the PulseAudio context"));
        return;
    }
    pa_context_set_state_callback(context_, &Session::onContextState, this);
    pa_context_set_subscribe_callback(context_, &Session::onSinkInputEvent, this);
    pa_threaded_mainloop_lock(loop_);
    int result =
        pa_context_connect(context_, server_->address().c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    int code = result < 0 ? pa_context_errno(context_) : 0;
    pa_threaded_mainloop_unlock(loop_);
    if (result < 0 || pa_threaded_mainloop_start(loop_) < 0) {
        teardown();
        completeStart(pulseAudioError(code, "cannot connect to the PulseAudio server"));
    }
}

void PulseAudioCaptureStream::Session::teardown() {
    reports_.markStopped();
    if (loop_ != nullptr) {
        pa_threaded_mainloop_lock(loop_);
        while (!records_.empty()) {
            detach(records_.begin()->first);
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }
    std::lock_guard lock(outputMutex_);
    output_.reset();
    queue_.reset();
}

void PulseAudioCaptureStream::Session::onContextState(pa_context* context, void* data) {
    auto& self = *static_cast<Session*>(data);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            self.ready_ = true;
            if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT,
                                                        nullptr, nullptr)) {
                pa_operation_unref(op);
            }
            self.refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: {
            const int code = pa_context_errno(context);
            self.fail(pulseAudioError(code, self.ready_
                                                ? "the connection to the PulseAudio server was lost"
                                                : "cannot connect to the PulseAudio server"));
            break;
        }
        default:
            break;
    }
}

void PulseAudioCaptureStream::Session::onSinkInputEvent(pa_context*,
                                                        pa_subscription_event_type_t type,
                                                        std::uint32_t index, void* data) {
    auto& self = *static_cast<Session*>(data);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        return;
    }
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self.detach(index);
        return;
    }
    // New, or changed (moved to another sink; on some servers the sink is known only from
    // the change): read everything again.
    self.refresh();
}

void PulseAudioCaptureStream::Session::refresh() {
    if (reports_.stopped() || context_ == nullptr) {
        return;
    }
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    refreshAgain_ = false;
    clients_.clear();
    expect(pa_context_get_client_info_list(context_, &Session::onClient, this));
}

void PulseAudioCaptureStream::Session::expect(pa_operation* operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    } else {
        refreshFailed();
    }
}

void PulseAudioCaptureStream::Session::refreshFailed() {
    refreshing_ = false;
    // A start that cannot read the server's lists fails; later, the next event retries.
    completeStart(pulseAudioError(pa_context_errno(context_),
                                  "cannot list the PulseAudio server's clients and streams"));
}

void PulseAudioCaptureStream::Session::onClient(pa_context* context, const pa_client_info* info,
                                                int eol, void* data) {
    auto& self = *static_cast<Session*>(data);
    if (eol < 0) {
        self.refreshFailed();
        return;
    }
    if (eol == 0 && info != nullptr) {
        ClientRecord client;
        client.claimedPid = procfs::parsePidProperty(
            pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
        if (const char* binary =
                pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)) {
            client.claimedBinary = binary;
        }
        self.clients_[info->index] = std::move(client);
        return;
    }
    self.monitorOfSink_.clear();
    self.expect(pa_context_get_sink_info_list(context, &Session::onSink, data));
}

void PulseAudioCaptureStream::Session::onSink(pa_context* context, const pa_sink_info* info,
                                              int eol, void* data) {
    auto& self = *static_cast<Session*>(data);
    if (eol < 0) {
        self.refreshFailed();
        return;
    }
    if (eol == 0 && info != nullptr) {
        if (info->monitor_source_name != nullptr) {
            self.monitorOfSink_[info->index] = info->monitor_source_name;
        }
        return;
    }
    self.listedSinkInputs_.clear();
    self.expect(pa_context_get_sink_input_info_list(context, &Session::onSinkInput, data));
}

void PulseAudioCaptureStream::Session::onSinkInput(pa_context*, const pa_sink_input_info* info,
                                                   int eol, void* data) {
    auto& self = *static_cast<Session*>(data);
    if (eol < 0) {
        self.refreshFailed();
        return;
    }
    if (eol == 0 && info != nullptr) {
        self.listedSinkInputs_.insert(info->index);
        self.considerSinkInput(*info);
        return;
    }
    self.finishRefresh();
}

void PulseAudioCaptureStream::Session::considerSinkInput(const pa_sink_input_info& info) {
    auto record = records_.find(info.index);
    if (record != records_.end() && record->second->sink == info.sink) {
        return;
    }
    // The server may not know the sink of a new stream yet: its change event will tell.
    if (info.sink == PA_INVALID_INDEX || !isCaptured(info.client)) {
        return;
    }
    if (record != records_.end()) {
        detach(info.index);  // moved: follow it to its new sink
    }
    attach(info.index, info.sink);
}

void PulseAudioCaptureStream::Session::finishRefresh() {
    for (auto it = records_.begin(); it != records_.end();) {
        const std::uint32_t sinkInput = it->first;
        ++it;
        if (listedSinkInputs_.count(sinkInput) == 0) {
            detach(sinkInput);
        }
    }
    refreshing_ = false;
    completeStart(std::nullopt);
    if (refreshAgain_) {
        refresh();
    }
}

// The sink input's client is its connection; the process it claims counts only where the
// kernel backs it, counted against every client that claims the same process.
bool PulseAudioCaptureStream::Session::isCaptured(std::uint32_t client) const {
    auto claimant = clients_.find(client);
    if (claimant == clients_.end() || !serverPid_) {
        return false;
    }
    auto claims = [this](std::uint32_t index, const ClientRecord& record) {
        return procfs::ClientClaims{index, serverPid_, record.claimedPid, record.claimedBinary};
    };
    std::vector<procfs::ClientClaims> all;
    for (const auto& [index, record] : clients_) {
        all.push_back(claims(index, record));
    }
    const auto own = claims(claimant->first, claimant->second);
    const auto evidence = procfs::gatherOwnerEvidence(own, socketPaths_);
    if (!evidence.checkedIsBridge) {
        return false;
    }
    const auto owner = procfs::streamOwnerPid(own, all, evidence);
    if (!owner || (settings_.excludeSelf && descendsFrom(*owner, getpid()))) {
        return false;
    }
    for (std::int32_t target : settings_.processIds) {
        if (descendsFrom(*owner, target)) {
            return true;
        }
    }
    return false;
}

void PulseAudioCaptureStream::Session::attach(std::uint32_t sinkInput, std::uint32_t sink) {
    auto monitor = monitorOfSink_.find(sink);
    if (monitor == monitorOfSink_.end()) {
        return;
    }
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, settings_.rate, CHANNELS};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_stream* stream = pa_stream_new(context_, CLIENT_NAME, &format, &map);
    if (stream == nullptr) {
        log("cannot create a record stream for sink input " + std::to_string(sinkInput));
        return;
    }
    auto record = std::make_unique<Record>(Record{this, sinkInput, sink, stream});
    pa_stream_set_state_callback(stream, &Session::onRecordState, record.get());
    pa_stream_set_read_callback(stream, &Session::onRecordRead, record.get());
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize =
        static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_MS * PA_USEC_PER_MSEC, &format));
    // DONT_MOVE: the record stream ends with its sink input rather than being moved
    // anywhere; nothing of the user's routing changes.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_set_monitor_stream(stream, sinkInput) < 0 ||
        pa_stream_connect_record(stream, monitor->second.c_str(), &attributes, flags) < 0) {
        log("cannot record sink input " + std::to_string(sinkInput) + ": " +
            pa_strerror(pa_context_errno(context_)));
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return;
    }
    mix_.addSource(sinkInput);
    records_[sinkInput] = std::move(record);
}

void PulseAudioCaptureStream::Session::detach(std::uint32_t sinkInput) {
    auto record = records_.find(sinkInput);
    if (record == records_.end()) {
        return;
    }
    pa_stream* stream = record->second->stream;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY ||
        pa_stream_get_state(stream) == PA_STREAM_CREATING) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    records_.erase(record);
    mix_.removeSource(sinkInput);
    postMixed();
}

void PulseAudioCaptureStream::Session::onRecordState(pa_stream* stream, void* data) {
    auto& record = *static_cast<Record*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A record stream fails when its sink input ends ("Entity killed"): that stream is
    // over, the capture is not.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        record.session->detach(record.sinkInput);
    }
}

void PulseAudioCaptureStream::Session::onRecordRead(pa_stream* stream, std::size_t, void* data) {
    auto& record = *static_cast<Record*>(data);
    Session& self = *record.session;
    const std::size_t frameBytes = CHANNELS * sizeof(float);
    while (pa_stream_readable_size(stream) > 0) {
        const void* samples = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &samples, &bytes) < 0 || bytes == 0) {
            break;
        }
        const std::size_t frames = bytes / frameBytes;
        if (samples != nullptr) {
            self.mix_.write(record.sinkInput, static_cast<const float*>(samples), frames);
        } else {
            // A hole in the stream: silence of its length keeps the timeline.
            std::vector<float> silence(frames * CHANNELS, 0.f);
            self.mix_.write(record.sinkInput, silence.data(), frames);
        }
        pa_stream_drop(stream);
    }
    self.postMixed();
}

void PulseAudioCaptureStream::Session::postMixed() {
    std::vector<float> mixed = mix_.take();
    if (mixed.empty()) {
        return;
    }
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(outputMutex_);
        output = output_;
        queue = queue_;
    }
    if (!output || !queue || reports_.stopped()) {
        return;
    }
    const auto frames = static_cast<std::int64_t>(mixed.size() / CHANNELS);
    if (backlogFrames_->load() > MAX_BACKLOG_SECONDS * settings_.rate) {
        if (!backlogReported_) {
            log("the audio queue is " + std::to_string(MAX_BACKLOG_SECONDS) +
                " s behind; captured audio is dropped until it catches up");
            backlogReported_ = true;
        }
        return;
    }
    backlogReported_ = false;
    auto storage = std::make_shared<std::vector<float>>(std::move(mixed));
    auto buffer = std::make_shared<AudioSampleBuffer>();
    buffer->sampleRate = settings_.rate;
    buffer->channelsPerFrame = CHANNELS;
    buffer->bitsPerChannel = 32;
    buffer->frameCount = frames;
    buffer->buffers.push_back(AudioBufferData{
        CHANNELS, static_cast<std::uint32_t>(storage->size() * sizeof(float)), storage->data()});
    buffer->storage = std::move(storage);
    backlogFrames_->fetch_add(frames);
    queue->async([output, buffer, backlog = backlogFrames_, frames] {
        output->didOutputSampleBuffer(*buffer, StreamOutputType::audio);
        backlog->fetch_sub(frames);
    });
}

PulseAudioCaptureStream::PulseAudioCaptureStream(std::shared_ptr<SerialQueue> serviceQueue,
                                                 RecordSettings settings,
                                                 std::shared_ptr<StreamDelegate> delegate)
    : serviceQueue_(std::move(serviceQueue)),
      session_(std::make_shared<Session>(std::move(settings), std::move(delegate))) {}

PulseAudioCaptureStream::~PulseAudioCaptureStream() {
    serviceQueue_->async([session = std::move(session_)] { session->teardown(); });
}

std::optional<PlatformError> PulseAudioCaptureStream::addStreamOutput(
    std::shared_ptr<StreamOutput> output, StreamOutputType type,
    std::shared_ptr<SerialQueue> sampleHandlerQueue) {
    if (!output || !sampleHandlerQueue) {
        return pulseAudioError(PA_ERR_INVALID, "a stream output needs a receiver and a queue");
    }
    // Only audio is captured; a screen output is accepted and never called.
    if (type == StreamOutputType::audio) {
        session_->setOutput(std::move(output), std::move(sampleHandlerQueue));
    }
    return std::nullopt;
}

void PulseAudioCaptureStream::startCapture(CompletionHandler completion) {
    serviceQueue_->async([session = session_, completion = std::move(completion)]() mutable {
        session->start(std::move(completion));
    });
}

void PulseAudioCaptureStream::stopCapture(CompletionHandler completion) {
    serviceQueue_->async([session = session_, completion = std::move(completion)] {
        session->teardown();
        if (completion) {
            completion(std::nullopt);
        }
    });
}

}  // namespace orv::listen::pulseaudio
