#include "actuate/input/kwin/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "actuate/input/kwin/kwin_connection.h"
#include "common/desktop/kwin/wayland_display.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orv::actuate::kwin {

namespace {

using Clock = std::chrono::steady_clock;

// The types text is offered in: the MIME types and the X11 target names that XWayland
// clients ask for.
const char* const TEXT_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                  "TEXT"};

// How long an application gets to take our data once it asked.
constexpr std::chrono::milliseconds SEND_BOUND{1000};

void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlClipboard*>(data)->onDataOffer(offer);
}
void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlClipboard*>(data)->onSelection(offer);
}
void finished(void*, zwlr_data_control_device_v1*) {}
void primarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (offer) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
}
const zwlr_data_control_device_v1_listener DEVICE_LISTENER = {dataOffer, selection, finished,
                                                              primarySelection};

void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    static_cast<DataControlClipboard*>(data)->onOfferType(offer, type);
}
const zwlr_data_control_offer_v1_listener OFFER_LISTENER = {offerType};

void send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
    static_cast<DataControlClipboard*>(data)->onSend(source, type, fd);
}
void cancelled(void* data, zwlr_data_control_source_v1* source) {
    static_cast<DataControlClipboard*>(data)->onCancelled(source);
}
const zwlr_data_control_source_v1_listener SOURCE_LISTENER = {send, cancelled};

std::chrono::milliseconds left(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Reads `fd` to its end within the deadline and the size; nothing when either ran out.
std::optional<std::string> readAll(int fd, Clock::time_point deadline, std::size_t limit) {
    std::string data;
    char buffer[65536];
    while (true) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, int(left(deadline).count()));
        if (ready <= 0) {
            return std::nullopt;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) {
            return data;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return std::nullopt;
        }
        if (data.size() + std::size_t(got) > limit) {
            return std::nullopt;
        }
        data.append(buffer, std::size_t(got));
    }
}

// Writes all of `data` within the deadline.
void writeAll(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, int(left(deadline).count())) <= 0) {
            return;
        }
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        done += std::size_t(put);
    }
}

// Waits until the reader has taken everything out of the pipe, so that the end of
// file it reads next comes right after the data.
void awaitDrained(int fd, Clock::time_point deadline) {
    auto interval = std::chrono::microseconds(200);
    int queued = 0;
    while (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(interval);
        interval = std::min(interval * 2, std::chrono::microseconds(5000));
    }
}

}  // namespace

DataControlClipboard::DataControlClipboard(KwinConnection& connection,
                                           zwlr_data_control_manager_v1* manager, wl_seat* seat)
    : connection_(connection), manager_(manager) {
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat);
    zwlr_data_control_device_v1_add_listener(device_, &DEVICE_LISTENER, this);
}

DataControlClipboard::~DataControlClipboard() {
    for (Offer& offer : offers_) {
        zwlr_data_control_offer_v1_destroy(offer.offer);
    }
    for (Source& source : sources_) {
        zwlr_data_control_source_v1_destroy(source.source);
    }
    zwlr_data_control_device_v1_destroy(device_);
}

DataControlClipboard::Offer* DataControlClipboard::findOffer(zwlr_data_control_offer_v1* offer) {
    for (Offer& known : offers_) {
        if (known.offer == offer) {
            return &known;
        }
    }
    return nullptr;
}

void DataControlClipboard::onDataOffer(zwlr_data_control_offer_v1* offer) {
    offers_.push_back(Offer{offer, {}});
    zwlr_data_control_offer_v1_add_listener(offer, &OFFER_LISTENER, this);
}

void DataControlClipboard::onOfferType(zwlr_data_control_offer_v1* offer, const char* type) {
    if (Offer* known = findOffer(offer); known && known->types.size() < MAX_SAVED_TYPES) {
        known->types.emplace_back(type);
    }
}

void DataControlClipboard::onSelection(zwlr_data_control_offer_v1* offer) {
    // The offer that was the selection before is of no more use.
    std::erase_if(offers_, [&](const Offer& known) {
        if (known.offer == offer) {
            return false;
        }
        zwlr_data_control_offer_v1_destroy(known.offer);
        return true;
    });
    selection_ = offer;
}

void DataControlClipboard::onSend(zwlr_data_control_source_v1* source, const char* type, int fd) {
    for (Source& ours : sources_) {
        if (ours.source != source) {
            continue;
        }
        for (const auto& [offered, data] : ours.content) {
            if (offered == type) {
                const int flags = fcntl(fd, F_GETFL);
                fcntl(fd, F_SETFL, flags | O_NONBLOCK);
                const auto deadline = Clock::now() + SEND_BOUND;
                writeAll(fd, data, deadline);
                awaitDrained(fd, deadline);
                break;
            }
        }
        ours.served = true;
    }
    close(fd);
}

void DataControlClipboard::dropSource(zwlr_data_control_source_v1* source) {
    std::erase_if(sources_, [&](const Source& ours) {
        if (ours.source != source) {
            return false;
        }
        zwlr_data_control_source_v1_destroy(ours.source);
        return true;
    });
    if (ownSelection_ == source) {
        ownSelection_ = nullptr;
    }
}

void DataControlClipboard::onCancelled(zwlr_data_control_source_v1* source) {
    dropSource(source);
}

DataControlClipboard::Source& DataControlClipboard::offerSource(ClipboardContent content) {
    Source& source = sources_.emplace_back();
    source.source = zwlr_data_control_manager_v1_create_data_source(manager_);
    source.content = std::move(content);
    zwlr_data_control_source_v1_add_listener(source.source, &SOURCE_LISTENER, this);
    for (const auto& entry : source.content) {
        zwlr_data_control_source_v1_offer(source.source, entry.first.c_str());
    }
    zwlr_data_control_device_v1_set_selection(device_, source.source);
    ownSelection_ = source.source;
    return source;
}

ClipboardContent DataControlClipboard::save(std::unique_lock<std::mutex>& lock) {
    if (ownSelection_) {
        for (const Source& ours : sources_) {
            if (ours.source == ownSelection_) {
                return ours.content;  // what we gave back last time, still the clipboard's
            }
        }
    }
    const Offer* current = selection_ ? findOffer(selection_) : nullptr;
    if (!current) {
        return {};
    }
    // The owner is another client, which needs nothing of us to answer.
    ClipboardContent content;
    std::size_t total = 0;
    const auto deadline = Clock::now() + SAVE_BOUND;
    for (const std::string& type : current->types) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            break;
        }
        zwlr_data_control_offer_v1_receive(current->offer, type.c_str(), fds[1]);
        close(fds[1]);
        connection_.flush();
        auto data = readAll(fds[0], deadline, MAX_SAVED_BYTES - total);
        close(fds[0]);
        if (data) {
            total += data->size();
            content.emplace_back(type, std::move(*data));
        }
    }
    return content;
}

bool DataControlClipboard::paste(const std::string& utf8, const std::function<void()>& pressPaste) {
    std::unique_lock lock(connection_.mutex());
    // Whatever selection events are on their way are in before the clipboard is read.
    desktop::kwin::roundtripBounded(connection_.display(), connection_.queue());
    if (!restoreAt_ || ownSelection_ != pasteSource_) {
        // No paste of ours holds the clipboard: what it holds is the user's.
        userContent_ = save(lock);
    }
    ClipboardContent text;
    for (const char* type : TEXT_TYPES) {
        text.emplace_back(type, utf8);
    }
    zwlr_data_control_source_v1* previous = pasteSource_;
    pasteSource_ = offerSource(std::move(text)).source;
    if (previous) {
        dropSource(previous);
    }
    restoreAt_.reset();
    connection_.flush();
    lock.unlock();
    pressPaste();
    lock.lock();
    const zwlr_data_control_source_v1* pasted = pasteSource_;
    auto servedOrGone = [&] {
        for (const Source& ours : sources_) {
            if (ours.source == pasted) {
                return ours.served;
            }
        }
        return true;  // cancelled: someone else took the clipboard
    };
    const bool taken = connection_.dispatched().wait_for(lock, PASTE_BOUND, servedOrGone) &&
                       wl_display_get_error(connection_.display()) == 0;
    restoreAt_ = Clock::now() + RESTORE_IDLE;
    connection_.wakeDispatcher();
    return taken;
}

std::optional<Clock::time_point> DataControlClipboard::restoreDue() const {
    return restoreAt_;
}

void DataControlClipboard::restoreIfDue(Clock::time_point now, bool force) {
    if (!restoreAt_ || (!force && now < *restoreAt_)) {
        return;
    }
    restoreAt_.reset();
    const bool stillOurs = pasteSource_ && ownSelection_ == pasteSource_;
    if (pasteSource_) {
        dropSource(pasteSource_);
        pasteSource_ = nullptr;
    }
    if (!stillOurs) {
        return;  // someone else took the clipboard meanwhile: it is theirs now
    }
    if (userContent_.empty()) {
        zwlr_data_control_device_v1_set_selection(device_, nullptr);
    } else {
        offerSource(std::move(userContent_));
        userContent_.clear();
    }
    connection_.flush();
}

}  // namespace orv::actuate::kwin
