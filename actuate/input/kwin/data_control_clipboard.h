// Text pasted through the clipboard, for characters the keyboard layout cannot type
// (KWin's fake input has keys only). The clipboard is the user's: what it held before
// is read first (every type it was offered in, all within SAVE_BOUND and
// MAX_SAVED_BYTES) and offered again once pasting has rested for RESTORE_IDLE. Not at
// once: GTK drops a transfer still under way when the selection changes, and asks the
// new selection instead, so a clipboard given back too early is what gets pasted.
// Types that could not be read in time or in size are not offered again; an empty
// clipboard is emptied again; a clipboard someone else took meanwhile is left to them.
// What we give back is served by this process, so it lasts as long as the process.
//
// The selection is set through zwlr_data_control_v1 on the same connection as the key
// that pastes, so the compositor hands the new selection to the focused application
// before the key reaches it.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace orv::actuate::kwin {

class KwinConnection;

inline constexpr std::chrono::milliseconds SAVE_BOUND{1000};
inline constexpr std::size_t MAX_SAVED_BYTES = 16u << 20;
inline constexpr std::size_t MAX_SAVED_TYPES = 32;
// How long the application gets to ask for the pasted text.
inline constexpr std::chrono::milliseconds PASTE_BOUND{2000};
inline constexpr std::chrono::milliseconds RESTORE_IDLE{300};

// The clipboard's content: one entry per offered type.
using ClipboardContent = std::vector<std::pair<std::string, std::string>>;

class DataControlClipboard {
  public:
    // Called with the connection's mutex held.
    DataControlClipboard(KwinConnection& connection, zwlr_data_control_manager_v1* manager,
                         wl_seat* seat);
    ~DataControlClipboard();
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Offers `utf8` as the clipboard's text, runs `pressPaste` (the paste key) and waits
    // until the application has read the text. False when it was not taken in time.
    // Called on the command thread without the mutex.
    bool paste(const std::string& utf8, const std::function<void()>& pressPaste);

    // When the clipboard is due to be given back; nothing when nothing is to be done.
    std::optional<std::chrono::steady_clock::time_point> restoreDue() const;
    // Gives the clipboard back what it held if that is due at `now` (or `force`); the
    // mutex is held.
    void restoreIfDue(std::chrono::steady_clock::time_point now, bool force = false);

    // Event callbacks (the mutex is held).
    void onDataOffer(zwlr_data_control_offer_v1* offer);
    void onSelection(zwlr_data_control_offer_v1* offer);
    void onOfferType(zwlr_data_control_offer_v1* offer, const char* type);
    void onSend(zwlr_data_control_source_v1* source, const char* type, int fd);
    void onCancelled(zwlr_data_control_source_v1* source);

  private:
    struct Offer {
        zwlr_data_control_offer_v1* offer = nullptr;
        std::vector<std::string> types;
    };
    struct Source {
        zwlr_data_control_source_v1* source = nullptr;
        ClipboardContent content;
        bool served = false;  // an application has read it once
    };

    // What the clipboard holds now; the mutex is held.
    ClipboardContent save(std::unique_lock<std::mutex>& lock);
    Source& offerSource(ClipboardContent content);
    void dropSource(zwlr_data_control_source_v1* source);
    Offer* findOffer(zwlr_data_control_offer_v1* offer);

    KwinConnection& connection_;
    zwlr_data_control_manager_v1* manager_;
    zwlr_data_control_device_v1* device_ = nullptr;
    std::list<Offer> offers_;  // announced, not yet destroyed
    zwlr_data_control_offer_v1* selection_ = nullptr;
    std::list<Source> sources_;                            // ours, until cancelled
    zwlr_data_control_source_v1* ownSelection_ = nullptr;  // when the clipboard is ours
    // Between a paste and the clipboard's return: the user's content and when it is due.
    zwlr_data_control_source_v1* pasteSource_ = nullptr;
    ClipboardContent userContent_;
    std::optional<std::chrono::steady_clock::time_point> restoreAt_;
};

}  // namespace orv::actuate::kwin
