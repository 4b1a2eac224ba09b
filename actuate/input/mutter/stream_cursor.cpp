#include "actuate/input/mutter/stream_cursor.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/pipewire/pipewire_client.h"

namespace orv::actuate::mutter {

namespace {

// Room for the cursor's position and a sprite of up to w×h pixels; the sprite is
// not used, but the metadata comes only when both sides agree on a size for it.
constexpr std::int32_t cursorMetaSize(std::int32_t w, std::int32_t h) {
    return static_cast<std::int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}

}  // namespace

struct StreamCursor::State {
    struct Node {
        State* owner = nullptr;
        std::size_t index = 0;
        pw_stream* stream = nullptr;
        spa_hook listener{};
    };

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    std::vector<std::unique_ptr<Node>> nodes;

    std::mutex lock;
    std::condition_variable changed;
    std::optional<StreamCursorReport> newest;  // the newest that put the pointer on a monitor
    std::uint64_t sequence = 0;

    void report(std::size_t stream, const spa_meta_cursor& cursor) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++sequence;
            // A buffer without a cursor comes when the pointer is on another monitor
            // (whose stream tells where) or hidden (where it was last seen is the
            // best answer then).
            if (spa_meta_cursor_is_valid(&cursor)) {
                newest = StreamCursorReport{stream, cursor.position.x, cursor.position.y, sequence};
            }
        }
        changed.notify_all();
    }

    static void onProcess(void* data) {
        auto* node = static_cast<Node*>(data);
        // Only the newest buffer matters; the older ones go straight back.
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(node->stream)) {
            if (newest) {
                pw_stream_queue_buffer(node->stream, newest);
            }
            newest = buffer;
        }
        if (!newest) {
            return;
        }
        const auto* cursor = static_cast<const spa_meta_cursor*>(
            spa_buffer_find_meta_data(newest->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (cursor) {
            node->owner->report(node->index, *cursor);
        }
        pw_stream_queue_buffer(node->stream, newest);
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* node = static_cast<Node*>(data);
        if (id != SPA_PARAM_Format || !param) {
            return;
        }
        // The format is settled: ask for buffers in shared memory that carry the cursor.
        std::uint8_t storage[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1),
                                     cursorMetaSize(1024, 1024))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(node->stream, params, 2);
    }

    bool connectNode(std::size_t index, std::uint32_t nodeId) {
        auto node = std::make_unique<Node>();
        node->owner = this;
        node->index = index;
        node->stream =
            pw_stream_new(core, "orv-actuate-cursor",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!node->stream) {
            return false;
        }
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = &State::onParamChanged;
            e.process = &State::onProcess;
            return e;
        }();
        pw_stream_add_listener(node->stream, &node->listener, &events, node.get());
        // Any raw picture the stream offers: only the metadata is read.
        std::uint8_t storage[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        spa_rectangle size{320, 240}, smallest{1, 1}, largest{16384, 16384};
        spa_fraction rate{0, 1}, slowest{0, 1}, fastest{1000, 1};
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(7, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                                   SPA_VIDEO_FORMAT_ARGB),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
        const int result =
            pw_stream_connect(node->stream, PW_DIRECTION_INPUT, nodeId,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT), &format, 1);
        nodes.push_back(std::move(node));
        return result >= 0;
    }

    bool open(const std::vector<std::uint32_t>& nodeIds) {
        orv::pipewire::ensurePipeWire();
        loop = pw_thread_loop_new("orv-mutter-cursor", nullptr);
        if (!loop) {
            return false;
        }
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (!context || pw_thread_loop_start(loop) < 0) {
            return false;
        }
        pw_thread_loop_lock(loop);
        core = orv::pipewire::connectOwnDaemon(context);
        bool ok = core != nullptr;
        for (std::size_t i = 0; ok && i < nodeIds.size(); ++i) {
            ok = connectNode(i, nodeIds[i]);
        }
        pw_thread_loop_unlock(loop);
        return ok;
    }

    ~State() {
        if (loop) {
            pw_thread_loop_lock(loop);
            for (auto& node : nodes) {
                spa_hook_remove(&node->listener);
                pw_stream_destroy(node->stream);
            }
            nodes.clear();
            if (core) {
                pw_core_disconnect(core);
            }
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) {
            pw_context_destroy(context);
        }
        if (loop) {
            pw_thread_loop_destroy(loop);
        }
    }
};

StreamCursor::StreamCursor(std::unique_ptr<State> state) : state_(std::move(state)) {}

StreamCursor::~StreamCursor() = default;

std::unique_ptr<StreamCursor> StreamCursor::open(const std::vector<std::uint32_t>& nodeIds) {
    auto state = std::make_unique<State>();
    if (nodeIds.empty() || !state->open(nodeIds)) {
        return nullptr;
    }
    return std::unique_ptr<StreamCursor>(new StreamCursor(std::move(state)));
}

std::optional<StreamCursorReport> StreamCursor::waitFor(
    const std::function<bool(const StreamCursorReport&)>& wanted,
    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait_until(guard, deadline,
                               [&] { return state_->newest && wanted(*state_->newest); });
    return state_->newest;
}

std::uint64_t StreamCursor::reports() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->sequence;
}

}  // namespace orv::actuate::mutter
