#include "actuate/input/mutter/remote_desktop_session.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "actuate/input/mutter/pipe_transfer.h"
#include "actuate/input/mutter/stream_cursor.h"
#include "common/desktop/mutter/mutter_bus.h"

namespace orv::actuate::mutter {

namespace {

using Clock = std::chrono::steady_clock;
using desktop::mutter::MUTTER_CALL_TIMEOUT_MS;
using desktop::mutter::MutterMonitor;

constexpr const char* RD_PATH = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* RD_INTERFACE = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RD_SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* SC_PATH = "/org/gnome/Mutter/ScreenCast";
constexpr const char* SC_INTERFACE = "org.gnome.Mutter.ScreenCast";
constexpr const char* SC_SESSION = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* SC_STREAM = "org.gnome.Mutter.ScreenCast.Stream";

constexpr std::uint32_t XK_Shift_L = 0xffe1;
constexpr std::uint32_t XK_Control_L = 0xffe3;
constexpr std::uint32_t XK_v = 0x0076;

// What a paste offers: the UTF-8 types GTK, Qt and XWayland clients ask for.
constexpr const char* UTF8_MIME = "text/plain;charset=utf-8";
constexpr const char* UTF8_X11 = "UTF8_STRING";
const std::vector<std::string> TEXT_TYPES = {UTF8_MIME, UTF8_X11, "text/plain"};

// The types in their order, the two UTF-8 text types first.
std::vector<std::string> utf8TextFirst(std::vector<std::string> types) {
    std::stable_partition(types.begin(), types.end(), [](const std::string& type) {
        return type == UTF8_MIME || type == UTF8_X11;
    });
    return types;
}

// Bounds on saving what the clipboard held: its owner is another application.
constexpr std::size_t MAX_SAVED_TYPES = 16;
constexpr std::size_t MAX_SAVED_BYTES = 4 << 20;  // all types together
constexpr auto SAVE_TIME = std::chrono::milliseconds(1000);
// How long a paste waits for the application to fetch the text, and a transfer may take.
constexpr auto PASTE_WAIT = std::chrono::milliseconds(1000);
constexpr auto TRANSFER_TIME = std::chrono::milliseconds(1000);
// How long the reads of a paste must have stopped before the next input goes out.
// Nothing tells when the application has read the text to its end: an application
// handed a new offer while it still reads drops that read and asks the new offer again
// under another type (the next piece would be pasted in its place), and a key it gets
// meanwhile acts before the text is in. A loaded GTK took more than 30 ms.
constexpr auto READS_SETTLED = std::chrono::milliseconds(100);
constexpr auto SETTLE_LIMIT = std::chrono::milliseconds(300);
// The pieces of one text come TEXT_CHUNK_WAIT (6 ms) apart: a paste starts once its last
// piece has come, or no piece has joined it for this long, so that one text is mostly
// one paste.
constexpr auto PIECES_GAP = std::chrono::milliseconds(12);
// How long after the last paste the clipboard's old content goes back.
constexpr auto RESTORE_DELAY = std::chrono::milliseconds(60);
// How long opening waits for Mutter to announce the streams.
constexpr auto STREAMS_WAIT = std::chrono::milliseconds(3000);
// A command waits this long for the session's thread, beside the pastes queued before it
// (one running, one waiting), each of which takes at most PASTE_TIME.
constexpr auto TASK_WAIT = std::chrono::milliseconds(3 * MUTTER_CALL_TIMEOUT_MS);
constexpr auto PASTE_TIME = PASTE_WAIT + SAVE_TIME + 2 * TRANSFER_TIME +
                            std::chrono::milliseconds(8 * MUTTER_CALL_TIMEOUT_MS);
// How long "cursor" waits for the streams to show where the pointer is (a loaded Mutter
// took up to 450 ms to send the buffer of a motion), and for their first report.
constexpr auto CURSOR_WAIT = std::chrono::milliseconds(1000);
constexpr auto CURSOR_FIRST_WAIT = std::chrono::milliseconds(2000);

using Clipboard = std::map<std::string, std::string>;  // type → bytes

// Arguments of a call, appended in order.
using Append = std::function<bool(DBusMessageIter*)>;

Append str(const std::string& value) {
    return [value](DBusMessageIter* it) {
        const char* text = value.c_str();
        return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &text) != 0;
    };
}
template <int Type, typename T>
Append basicArg(T value) {
    return [value](DBusMessageIter* it) {
        return dbus_message_iter_append_basic(it, Type, &value) != 0;
    };
}
Append u32(std::uint32_t v) {
    return basicArg<DBUS_TYPE_UINT32>(v);
}
Append i32(std::int32_t v) {
    return basicArg<DBUS_TYPE_INT32>(v);
}
Append dbl(double v) {
    return basicArg<DBUS_TYPE_DOUBLE>(v);
}
Append boolean(bool v) {
    return basicArg<DBUS_TYPE_BOOLEAN, dbus_bool_t>(v ? TRUE : FALSE);
}

// An a{sv} with string, uint32 and string-array values.
struct Option {
    std::string key;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
    std::optional<std::vector<std::string>> texts;
};
Append options(std::vector<Option> entries) {
    return [entries](DBusMessageIter* it) {
        DBusMessageIter dict;
        if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict)) {
            return false;
        }
        for (const Option& option : entries) {
            DBusMessageIter entry, variant, array;
            const char* key = option.key.c_str();
            const char* signature = option.text ? "s" : option.number ? "u" : "as";
            bool ok =
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
                dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
            if (!ok) {
                return false;
            }
            if (option.text) {
                const char* text = option.text->c_str();
                ok = dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
            } else if (option.number) {
                ok = dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &*option.number);
            } else {
                ok = dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
                for (const auto& value : option.texts.value_or(std::vector<std::string>{})) {
                    const char* text = value.c_str();
                    ok = ok && dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
                }
                ok = ok && dbus_message_iter_close_container(&variant, &array);
            }
            if (!ok || !dbus_message_iter_close_container(&entry, &variant) ||
                !dbus_message_iter_close_container(&dict, &entry)) {
                return false;
            }
        }
        return dbus_message_iter_close_container(it, &dict) != 0;
    };
}

std::vector<std::string> keysOf(const Clipboard& clipboard) {
    std::vector<std::string> keys;
    for (const auto& [type, _] : clipboard) {
        keys.push_back(type);
    }
    return keys;
}

// The nearest point of `frame` to (x, y), and its squared distance.
double clampInto(const desktop::Frame& frame, double* x, double* y) {
    const double cx = std::clamp(*x, frame.x, frame.x + std::max(0.0, frame.width - 1));
    const double cy = std::clamp(*y, frame.y, frame.y + std::max(0.0, frame.height - 1));
    const double d = (cx - *x) * (cx - *x) + (cy - *y) * (cy - *y);
    *x = cx;
    *y = cy;
    return d;
}

}  // namespace

struct RemoteDesktopSession::State {
    std::unique_ptr<dbus::DbusClient> bus;
    std::string owner;  // Mutter's unique name
    std::string sessionPath, screenCastPath;
    std::vector<MutterMonitor> monitors;
    std::vector<std::string> streams;  // one per monitor, same order
    std::vector<std::uint32_t> nodes;  // each stream's PipeWire node, once announced
    std::size_t streamsAdded = 0;
    std::unique_ptr<StreamCursor> cursor;  // nothing when PipeWire cannot be reached
    // The last motion asked for, until the streams have shown the pointer there (touched
    // only by the command thread).
    struct Motion {
        std::size_t stream;
        double x, y;  // in the stream's pixels
    };
    std::optional<Motion> motion;
    std::atomic<bool> broken{false};

    // The session's thread and the tasks it runs for the command thread.
    struct Task {
        std::function<void()> body;
        std::optional<std::string> text;  // a paste instead of the body
        Clock::time_point joinedAt;       // when text last joined it
        bool complete = false;            // its last piece has come: it may start
        bool done = false;
    };
    std::thread worker;
    std::mutex lock;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Task>> tasks;
    bool stopping = false;
    int wakeFd = -1;

    // The clipboard, touched only by the session's thread.
    Clipboard offer;          // what transfers of our selection are answered with
    Clipboard previousOffer;  // what our selection before it offered
    // The reply to the first key of the paste under way: a read Mutter asked for after
    // our SetSelection's reply but before this one is a late read of the previous
    // offer (0: there is no such paste).
    std::uint32_t keysSerial = 0;
    bool sessionOwnsClipboard = false;     // as Mutter last said, or as we last made it
    std::vector<std::string> ownerTypes;   // the types another owner offers
    std::uint32_t ownSelectionSerial = 0;  // the reply to our last SetSelection
    std::uint32_t lastTransferSerial = 0;  // of the signal that asked for the last transfer
    bool lastTransferAnswered = false;     // whether that one was given bytes of our offer
    Clock::time_point lastTransferAt;      // when it came
    // How long the application took from the keys of the last paste to asking for it:
    // one that is slow to ask is slow to finish reading too.
    Clock::duration lastFetchTime{};
    // What the clipboard held before the pastes of now, put back once they have ended.
    std::optional<Clipboard> saved;
    std::optional<Clock::time_point> restoreAt;

    // A call on the session's objects; null (and the session broken) when it fails.
    dbus::Message call(const std::string& destination, const std::string& path,
                       const char* interface, const char* method,
                       const std::vector<Append>& args = {}) {
        dbus::Message message = dbus::methodCall(destination, path, interface, method);
        if (!message) {
            broken = true;
            return nullptr;
        }
        DBusMessageIter it;
        dbus_message_iter_init_append(message.get(), &it);
        for (const Append& append : args) {
            if (!append(&it)) {
                broken = true;
                return nullptr;
            }
        }
        dbus::Message reply = bus->call(std::move(message), MUTTER_CALL_TIMEOUT_MS);
        if (!reply) {
            broken = true;
        }
        return reply;
    }
    dbus::Message sessionCall(const char* method, const std::vector<Append>& args = {}) {
        return call(owner, sessionPath, RD_SESSION, method, args);
    }
    // A call on the session that wants no reply: it does not wait for Mutter. A later
    // call's reply shows that Mutter has handled it.
    void sessionNotify(const char* method, const std::vector<Append>& args) {
        dbus::Message message = dbus::methodCall(owner, sessionPath, RD_SESSION, method);
        DBusMessageIter it;
        bool ok = message != nullptr;
        if (ok) {
            dbus_message_iter_init_append(message.get(), &it);
        }
        for (const Append& append : args) {
            ok = ok && append(&it);
        }
        if (!ok || !bus->sendWithoutReply(std::move(message))) {
            broken = true;
        }
    }

    bool addMatch(const std::string& path) {
        std::string rule = "type='signal',sender='" + owner + "',path='" + path + "'";
        return call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch",
                    {str(rule)}) != nullptr;
    }

    std::optional<std::string> objectPathOf(const dbus::Message& reply) {
        const char* path = nullptr;
        if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &path,
                                             DBUS_TYPE_INVALID)) {
            return std::nullopt;
        }
        return std::string(path);
    }

    // --- signals ---

    void handleSignal(DBusMessage* message) {
        const char* sender = dbus_message_get_sender(message);
        const char* path = dbus_message_get_path(message);
        if (!sender || owner != sender || !path) {
            return;  // only Mutter itself speaks for the session
        }
        if (sessionPath == path && dbus_message_is_signal(message, RD_SESSION, "Closed")) {
            broken = true;
        } else if (sessionPath == path &&
                   dbus_message_is_signal(message, RD_SESSION, "SelectionTransfer")) {
            const char* type = nullptr;
            std::uint32_t serial = 0;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &type, DBUS_TYPE_UINT32,
                                      &serial, DBUS_TYPE_INVALID)) {
                lastTransferAnswered =
                    answerTransfer(type, serial, dbus_message_get_serial(message));
                lastTransferAt = Clock::now();
                lastTransferSerial = dbus_message_get_serial(message);
            }
        } else if (sessionPath == path &&
                   dbus_message_is_signal(message, RD_SESSION, "SelectionOwnerChanged")) {
            // A change Mutter told before our own last selection is out of date.
            if (dbus_message_get_serial(message) > ownSelectionSerial) {
                readOwnerChange(message);
            }
        } else if (dbus_message_is_signal(message, desktop::mutter::DISPLAY_CONFIG_NAME,
                                          "MonitorsChanged")) {
            broken = true;  // the streams record the old arrangement: a new session is due
        } else if (dbus_message_is_signal(message, SC_STREAM, "PipeWireStreamAdded")) {
            const auto stream = std::find(streams.begin(), streams.end(), path);
            std::uint32_t node = 0;
            if (stream != streams.end() && dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT32,
                                                                 &node, DBUS_TYPE_INVALID)) {
                nodes[static_cast<std::size_t>(stream - streams.begin())] = node;
                ++streamsAdded;
            }
        }
    }

    void readOwnerChange(DBusMessage* message) {
        DBusMessageIter it, dict;
        if (!dbus_message_iter_init(message, &it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
            return;
        }
        bool isOwner = false;
        std::vector<std::string> types;
        dbus_message_iter_recurse(&it, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&dict)) {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) {
                continue;
            }
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            const int type = dbus_message_iter_get_arg_type(&variant);
            if (std::string_view(key) == "session-is-owner" && type == DBUS_TYPE_BOOLEAN) {
                dbus_bool_t flag = FALSE;
                dbus_message_iter_get_basic(&variant, &flag);
                isOwner = flag;
            } else if (std::string_view(key) == "mime-types" &&
                       (type == DBUS_TYPE_ARRAY || type == DBUS_TYPE_STRUCT)) {
                // Mutter 43 wraps the list in a one-field structure, (as).
                DBusMessageIter inner = variant, array;
                if (type == DBUS_TYPE_STRUCT) {
                    dbus_message_iter_recurse(&variant, &inner);
                    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_ARRAY) {
                        continue;
                    }
                }
                dbus_message_iter_recurse(&inner, &array);
                for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING &&
                       types.size() < MAX_SAVED_TYPES;
                     dbus_message_iter_next(&array)) {
                    const char* text = nullptr;
                    dbus_message_iter_get_basic(&array, &text);
                    if (std::find(types.begin(), types.end(), text) == types.end()) {
                        types.push_back(text);
                    }
                }
            }
        }
        sessionOwnsClipboard = isOwner;
        ownerTypes = isOwner ? std::vector<std::string>{} : types;
    }

    // Answers a transfer of our selection from the offer in memory; true when the bytes
    // of the asked type went out. Mutter numbers what it sends in order: a read it asked
    // for after our last SetSelection was answered and before the first key of its paste
    // was taken cannot be the application fetching that paste (it has not had Ctrl+V
    // yet). It is the application asking again for the paste before, whose read the new
    // offer overtook (GTK drops that read and asks under another type), and gets the
    // text of that paste.
    bool answerTransfer(const std::string& type, std::uint32_t serial, std::uint32_t asked) {
        const bool late = asked > ownSelectionSerial && keysSerial != 0 && asked < keysSerial;
        const Clipboard& from = late ? previousOffer : offer;
        auto found = from.find(type);
        if (found == from.end()) {
            sessionNotify("SelectionWriteDone", {u32(serial), boolean(false)});
            return false;
        }
        dbus::Message reply = sessionCall("SelectionWrite", {u32(serial)});
        int fd = -1;
        if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD, &fd,
                                             DBUS_TYPE_INVALID)) {
            return false;
        }
        const bool written = writePipeWithin(fd, found->second, Clock::now() + TRANSFER_TIME);
        sessionNotify("SelectionWriteDone", {u32(serial), boolean(written)});
        return written;
    }

    // Handles signals until `done` holds or the deadline passes; those that have
    // arrived already are handled even when it has passed.
    bool pumpUntil(const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            dbus::Message message =
                bus->nextSignal(static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (message) {
                handleSignal(message.get());
            } else if (left.count() <= 0 || !bus->connected()) {
                return false;
            }
        }
        return true;
    }

    // --- input ---

    void keysym(std::uint32_t sym, bool pressed) {
        sessionCall("NotifyKeyboardKeysym", {u32(sym), boolean(pressed)});
    }

    // --- the clipboard ---

    // What another owner's clipboard holds, type by type, within the bounds. The UTF-8
    // text comes first: an owner too slow to answer every type in time leaves at least
    // that, where its first types may be lossy ones (GTK lists "text/plain" first, ASCII
    // with \uXXXX escapes for the rest).
    Clipboard readOwnersClipboard() {
        Clipboard saved;
        const auto deadline = Clock::now() + SAVE_TIME;
        std::size_t total = 0;
        for (const std::string& type : utf8TextFirst(ownerTypes)) {
            const bool wasBroken = broken;
            dbus::Message reply = sessionCall("SelectionRead", {str(type)});
            broken = wasBroken;  // an owner that refuses a type does not break the session
            int fd = -1;
            if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD, &fd,
                                                 DBUS_TYPE_INVALID)) {
                continue;
            }
            auto bytes = readPipeWithin(fd, MAX_SAVED_BYTES - total, deadline);
            if (bytes) {
                total += bytes->size();
                saved[type] = std::move(*bytes);
            }
        }
        // Both UTF-8 types hold the same bytes by definition: one read in time serves
        // the other.
        for (const auto& [type, other] : {std::pair{UTF8_MIME, UTF8_X11}, {UTF8_X11, UTF8_MIME}}) {
            const bool offered =
                std::find(ownerTypes.begin(), ownerTypes.end(), other) != ownerTypes.end();
            if (saved.count(type) && !saved.count(other) && offered) {
                saved[other] = saved[type];
            }
        }
        return saved;
    }

    bool setSelection(const Clipboard& clipboard) {
        previousOffer = std::move(offer);
        offer = clipboard;
        keysSerial = 0;
        dbus::Message reply =
            sessionCall("SetSelection", {options({{"mime-types", {}, {}, keysOf(clipboard)}})});
        if (!reply) {
            return false;
        }
        ownSelectionSerial = dbus_message_get_serial(reply.get());
        sessionOwnsClipboard = true;
        return true;
    }

    bool paste(const std::string& utf8) {
        // Signals already here tell who owns the clipboard now.
        pumpUntil([] { return false; }, Clock::now());
        if (!restoreAt) {
            // Not within a run of pastes: what the clipboard holds now is what to keep.
            saved = sessionOwnsClipboard ? offer : readOwnersClipboard();
        }
        Clipboard text;
        for (const auto& type : TEXT_TYPES) {
            text[type] = utf8;
        }
        // Mutter numbers what it sends in order. Its clipboard keeper copies a new text
        // selection while Mutter handles SetSelection, so that read comes before the
        // answer; a read asked for after Mutter took the first key is the application
        // fetching the paste (it may ask before Ctrl is up).
        if (!setSelection(text)) {
            return false;
        }
        dbus::Message firstKey =
            sessionCall("NotifyKeyboardKeysym", {u32(XK_Control_L), boolean(true)});
        if (!firstKey) {
            return false;
        }
        keysSerial = dbus_message_get_serial(firstKey.get());
        const std::uint32_t answered = keysSerial;
        // The other keys go out at once; the reply to the last shows Mutter took them.
        sessionNotify("NotifyKeyboardKeysym", {u32(XK_v), boolean(true)});
        sessionNotify("NotifyKeyboardKeysym", {u32(XK_v), boolean(false)});
        keysym(XK_Control_L, false);
        if (broken) {
            return false;
        }
        // The paste is in once a read asked for after the first key was given the
        // text's bytes. A read of a type the text is not offered in (an application that
        // still held the offer before) failed, and the application asks again under
        // another type: the next piece waits for that read, so that it never answers it.
        const auto keysSent = Clock::now();
        const auto deadline = keysSent + PASTE_WAIT;
        const bool fetched = pumpUntil(
            [&] { return lastTransferSerial > answered && lastTransferAnswered; }, deadline);
        lastFetchTime = fetched ? Clock::now() - keysSent : Clock::duration{};
        // Putting the old content back between the pieces of one text would offer it to
        // a late read: it goes back once no paste has followed for RESTORE_DELAY.
        restoreAt = Clock::now() + RESTORE_DELAY;
        return fetched;
    }

    // Puts back what the clipboard held, once the last paste is RESTORE_DELAY old.
    void restoreWhenDue() {
        if (!restoreAt || Clock::now() < *restoreAt) {
            return;
        }
        restoreAt.reset();
        if (!sessionOwnsClipboard) {
            saved.reset();  // another application took the clipboard since: it stays theirs
            return;
        }
        if (saved && !saved->empty()) {
            setSelection(*saved);
        } else if (saved) {
            setSelection({});  // it held nothing: offer nothing
        }
        saved.reset();
    }

    int millisecondsUntilRestore() const {
        if (!restoreAt) {
            return 500;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*restoreAt - Clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 500));
    }

    // --- the session's thread ---

    // The next task to run now, or nothing; a paste that may still grow is due in
    // `*pasteDueIn` milliseconds.
    std::shared_ptr<Task> nextTask(bool* ending, std::optional<int>* pasteDueIn) {
        std::lock_guard<std::mutex> guard(lock);
        *ending = stopping && tasks.empty();
        if (tasks.empty()) {
            return nullptr;
        }
        const auto& front = tasks.front();
        if (front->text && !front->complete && tasks.size() == 1 && !stopping) {
            const auto due = front->joinedAt + PIECES_GAP;
            if (Clock::now() < due) {
                *pasteDueIn = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count());
                return nullptr;
            }
        }
        auto task = front;
        tasks.pop_front();
        return task;
    }

    // Handles signals until the reads of our selection have stopped for READS_SETTLED,
    // or for twice the time the application took to ask for the last paste when that is
    // longer (at most SETTLE_LIMIT), so that input sent next comes after the paste is in.
    void settleReads() {
        const auto quiet = std::min<Clock::duration>(
            SETTLE_LIMIT, std::max<Clock::duration>(READS_SETTLED, 2 * lastFetchTime));
        const auto limit = Clock::now() + PASTE_WAIT;
        while (Clock::now() < std::min(limit, lastTransferAt + quiet)) {
            pumpUntil([] { return false; }, std::min(limit, lastTransferAt + quiet));
        }
    }

    void run() {
        while (true) {
            bool ending = false;
            std::optional<int> pasteDueIn;
            if (auto task = nextTask(&ending, &pasteDueIn)) {
                settleReads();
                if (task->text) {
                    paste(*task->text);
                } else {
                    task->body();
                }
                {
                    std::lock_guard<std::mutex> guard(lock);
                    task->done = true;
                }
                finished.notify_all();
                continue;
            }
            if (ending) {
                // Put the clipboard back now: Mutter's keeper copies that selection and
                // holds it once the session has gone.
                if (restoreAt) {
                    restoreAt = Clock::now();
                    restoreWhenDue();
                }
                return;
            }
            while (dbus::Message message = bus->nextSignal(0)) {
                handleSignal(message.get());
            }
            if (!pasteDueIn) {
                restoreWhenDue();  // not while a paste waits for more text
            }
            const int wakeIn = std::max(0, pasteDueIn.value_or(millisecondsUntilRestore()));
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {bus->socketDescriptor(), POLLIN, 0}};
            if (poll(fds, fds[1].fd >= 0 ? 2 : 1, wakeIn) > 0 && (fds[0].revents & POLLIN)) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = read(wakeFd, &count, sizeof count);
            }
        }
    }

    // Queues a paste of `utf8` for the session's thread without waiting; text queued
    // while the thread is busy joins the paste that waits at the end of the queue.
    void queuePaste(std::string utf8) {
        if (broken) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!tasks.empty() && tasks.back()->text && !tasks.back()->complete) {
                *tasks.back()->text += utf8;
                tasks.back()->joinedAt = Clock::now();
                return;
            }
            auto task = std::make_shared<Task>();
            task->text = std::move(utf8);
            task->joinedAt = Clock::now();
            tasks.push_back(std::move(task));
        }
        wake();
    }

    void endPaste() {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (tasks.empty() || !tasks.back()->text) {
                return;
            }
            tasks.back()->complete = true;
        }
        wake();
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
    }

    // Runs `body` on the session's thread and waits for it (and for the pastes queued
    // before it), bounded.
    bool runTask(std::function<void()> body,
                 std::chrono::milliseconds limit = TASK_WAIT + 2 * PASTE_TIME) {
        if (broken) {
            return false;
        }
        auto task = std::make_shared<Task>();
        task->body = std::move(body);
        std::unique_lock<std::mutex> guard(lock);
        tasks.push_back(task);
        wake();
        if (!finished.wait_for(guard, limit, [&] { return task->done; })) {
            broken = true;
            return false;
        }
        return true;
    }

    // --- opening ---

    bool open(std::string* error) {
        auto fail = [&](const std::string& why) {
            *error = why;
            return false;
        };
        dbus::Connection connection = desktop::mutter::connectSessionBus();
        if (!connection.client) {
            return fail("the session bus cannot be used: " + connection.error);
        }
        bus = std::move(connection.client);
        auto rdOwner = desktop::mutter::nameOwner(*bus, desktop::mutter::REMOTE_DESKTOP_NAME);
        auto scOwner = desktop::mutter::nameOwner(*bus, desktop::mutter::SCREEN_CAST_NAME);
        if (!rdOwner || !scOwner || *rdOwner != *scOwner) {
            return fail("org.gnome.Mutter.RemoteDesktop and ScreenCast have no common owner");
        }
        owner = *rdOwner;
        auto read = desktop::mutter::readMutterMonitors(*bus);
        if (!read || read->empty()) {
            return fail("Mutter lists no monitor");
        }
        monitors = std::move(*read);
        auto session = objectPathOf(call(owner, RD_PATH, RD_INTERFACE, "CreateSession"));
        if (!session) {
            return fail("RemoteDesktop.CreateSession failed");
        }
        sessionPath = *session;
        if (!addMatch(sessionPath) || !addMatch("/org/gnome/Mutter/DisplayConfig")) {
            return fail("the bus refused a match rule");
        }
        const char* idProperty[] = {RD_SESSION, "SessionId"};
        dbus::Message idReply = call(owner, sessionPath, DBUS_INTERFACE_PROPERTIES, "Get",
                                     {str(idProperty[0]), str(idProperty[1])});
        std::string sessionId;
        DBusMessageIter it, variant;
        if (idReply && dbus_message_iter_init(idReply.get(), &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
                const char* id = nullptr;
                dbus_message_iter_get_basic(&variant, &id);
                sessionId = id;
            }
        }
        if (sessionId.empty()) {
            return fail("the remote-desktop session has no id");
        }
        auto screenCast =
            objectPathOf(call(owner, SC_PATH, SC_INTERFACE, "CreateSession",
                              {options({{"remote-desktop-session-id", sessionId, {}, {}}})}));
        if (!screenCast) {
            return fail("ScreenCast.CreateSession failed");
        }
        screenCastPath = *screenCast;
        for (const MutterMonitor& monitor : monitors) {
            // Cursor mode 2: the pointer travels as stream metadata, not in the picture.
            auto stream = objectPathOf(
                call(owner, screenCastPath, SC_SESSION, "RecordMonitor",
                     {str(monitor.connector), options({{"cursor-mode", {}, 2u, {}}})}));
            if (!stream || !addMatch(*stream)) {
                return fail("ScreenCast.RecordMonitor failed for " + monitor.connector);
            }
            streams.push_back(*stream);
            nodes.push_back(0);
        }
        if (!sessionCall("EnableClipboard", {options({})}) || !sessionCall("Start")) {
            return fail("the remote-desktop session did not start");
        }
        if (!pumpUntil([&] { return streamsAdded >= streams.size(); },
                       Clock::now() + STREAMS_WAIT)) {
            return fail("Mutter did not announce the monitor streams (is PipeWire running?)");
        }
        // The pointer's position travels with the streams; reading them starts now, so
        // that it is known by the time it is asked for.
        cursor = StreamCursor::open(nodes);
        // Mutter drops the first event of a session.
        keysym(XK_Shift_L, true);
        keysym(XK_Shift_L, false);
        if (broken) {
            return fail("the remote-desktop session refused input");
        }
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            return fail("no eventfd");
        }
        worker = std::thread([this] { run(); });
        return true;
    }

    ~State() {
        if (worker.joinable()) {
            {
                std::lock_guard<std::mutex> guard(lock);
                stopping = true;
            }
            wake();
            worker.join();
        }
        if (bus && !sessionPath.empty() && bus->connected()) {
            sessionCall("Stop");
        }
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }
};

RemoteDesktopSession::RemoteDesktopSession(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

RemoteDesktopSession::~RemoteDesktopSession() = default;

std::unique_ptr<RemoteDesktopSession> RemoteDesktopSession::open(std::string* error) {
    auto state = std::make_unique<State>();
    if (!state->open(error)) {
        return nullptr;
    }
    return std::unique_ptr<RemoteDesktopSession>(new RemoteDesktopSession(std::move(state)));
}

bool RemoteDesktopSession::usable() const {
    return !state_->broken && state_->bus->connected();
}

const std::vector<MutterMonitor>& RemoteDesktopSession::monitors() const {
    return state_->monitors;
}

void RemoteDesktopSession::moveTo(double x, double y) {
    State& s = *state_;
    std::size_t best = 0;
    double bestX = x, bestY = y, bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < s.monitors.size(); ++i) {
        double cx = x, cy = y;
        const double d = clampInto(s.monitors[i].monitor.frame, &cx, &cy);
        if (d < bestDistance) {
            best = i, bestX = cx, bestY = cy, bestDistance = d;
        }
    }
    const auto& monitor = s.monitors[best].monitor;
    // Stream coordinates are the monitor's pixels.
    const double sx = monitor.frame.width > 0 ? monitor.pixelsWide / monitor.frame.width : 1;
    const double sy = monitor.frame.height > 0 ? monitor.pixelsHigh / monitor.frame.height : 1;
    const std::string stream = s.streams[best];
    const double streamX = (bestX - monitor.frame.x) * sx;
    const double streamY = (bestY - monitor.frame.y) * sy;
    if (s.cursor) {
        s.motion = State::Motion{best, streamX, streamY};
    }
    s.runTask([&s, stream, streamX, streamY] {
        s.sessionCall("NotifyPointerMotionAbsolute", {str(stream), dbl(streamX), dbl(streamY)});
    });
}

void RemoteDesktopSession::button(std::int32_t code, bool pressed) {
    State& s = *state_;
    s.runTask([&s, code, pressed] {
        s.sessionCall("NotifyPointerButton", {i32(code), boolean(pressed)});
    });
}

void RemoteDesktopSession::scroll(std::uint32_t axis, std::int32_t steps) {
    State& s = *state_;
    s.runTask([&s, axis, steps] {
        s.sessionCall("NotifyPointerAxisDiscrete", {u32(axis), i32(steps)});
    });
}

void RemoteDesktopSession::keysym(std::uint32_t sym, bool pressed) {
    State& s = *state_;
    s.runTask([&s, sym, pressed] { s.keysym(sym, pressed); });
}

void RemoteDesktopSession::queuePaste(std::string_view utf8) {
    state_->queuePaste(std::string(utf8));
}

void RemoteDesktopSession::endPaste() {
    state_->endPaste();
}

std::optional<std::pair<double, double>> RemoteDesktopSession::pointerPosition() {
    State& s = *state_;
    if (!s.cursor) {
        return std::nullopt;
    }
    // After a motion, the streams show the pointer at its new place a moment later (Mutter
    // moves it on its input thread after answering): wait, bounded, for a report of the
    // motion's monitor at that pixel (the newest already is when the pointer was there:
    // Mutter sends nothing for a motion that does not move it); otherwise the newest
    // report is the answer.
    const auto motion = s.motion;
    s.motion.reset();
    // The streams' first buffers come once PipeWire has linked them, a while after the
    // session opened; streams that never sent one are given up.
    const bool first = s.cursor->reports() == 0;
    auto report = s.cursor->waitFor(
        [&](const StreamCursorReport& r) {
            return !motion || (r.stream == motion->stream && r.x == std::lround(motion->x) &&
                               r.y == std::lround(motion->y));
        },
        Clock::now() + (first ? CURSOR_FIRST_WAIT : CURSOR_WAIT));
    if (first && s.cursor->reports() == 0) {
        s.cursor.reset();
    }
    if (!report || report->stream >= s.monitors.size()) {
        return std::nullopt;
    }
    const auto& monitor = s.monitors[report->stream].monitor;
    const double sx = monitor.pixelsWide > 0 ? monitor.frame.width / monitor.pixelsWide : 1;
    const double sy = monitor.pixelsHigh > 0 ? monitor.frame.height / monitor.pixelsHigh : 1;
    return std::pair{monitor.frame.x + report->x * sx, monitor.frame.y + report->y * sy};
}

}  // namespace orv::actuate::mutter
