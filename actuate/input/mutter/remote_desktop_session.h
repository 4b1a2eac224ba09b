// A Mutter remote-desktop session: the input that Mutter accepts from a D-Bus client,
// on a private connection to the session bus that lives as long as the session (Mutter
// ends a session when the connection that created it goes).
//
// Opening it creates the remote-desktop session, a ScreenCast session tied to it, one
// monitor stream per logical monitor (absolute motion is given relative to one stream's
// monitor), starts it and waits for Mutter to announce every stream. The first event
// Mutter receives in a session is lost, so opening ends by tapping Shift.
//
// Signals are taken only from the unique name that owned org.gnome.Mutter.RemoteDesktop
// when the session was created, and only for this session's objects. A thread of the
// session answers Mutter's requests for the clipboard content this session offers, so
// that an offer stays good while the command thread waits for its next command.
//
// The streams also carry the pointer's position as metadata (stream_cursor.h).
//
// Every call waits at most MUTTER_CALL_TIMEOUT_MS. A call that fails marks the session
// as broken; the owner then opens a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/desktop/mutter/display_config.h"

namespace orv::actuate::mutter {

class ClipboardOffers;

class RemoteDesktopSession {
  public:
    // A started session, or nothing (with the reason in *error).
    static std::unique_ptr<RemoteDesktopSession> open(std::string* error);
    ~RemoteDesktopSession();

    RemoteDesktopSession(const RemoteDesktopSession&) = delete;
    RemoteDesktopSession& operator=(const RemoteDesktopSession&) = delete;

    // False once a call failed, Mutter closed the session or changed the monitors, or
    // the connection was lost.
    bool usable() const;

    // The monitors the streams record, in Mutter's layout coordinates, as when opened.
    const std::vector<desktop::mutter::MutterMonitor>& monitors() const;

    // The pointer to a point in Mutter's layout coordinates; a point outside every
    // monitor goes to the nearest point of the nearest monitor.
    void moveTo(double x, double y);
    // Linux button codes (BTN_LEFT 0x110 ...).
    void button(std::int32_t code, bool pressed);
    // Wheel clicks: axis 0 vertical (positive steps scroll down), 1 horizontal.
    void scroll(std::uint32_t axis, std::int32_t steps);
    void keysym(std::uint32_t keysym, bool pressed);

    // Puts `utf8` into the focused application as a clipboard paste (Ctrl+V), queued
    // for the session's thread: it returns at once, and text queued while a paste waits
    // to start goes into it. A paste starts once endPaste() said its text is complete,
    // else once no text has joined it for 12 ms. Commands that follow wait for the
    // pastes before them. A paste is done once the application has fetched the text, or
    // the wait ran out; the input after it goes out once the reads of the paste have
    // stopped for 100 ms (longer for an application slow to ask). What the clipboard
    // held before a run of pastes is read first (its types and bytes, bounded) and
    // offered again once no paste has followed for 60 ms, so that a text typed in pieces
    // never hands an application the old content.
    void queuePaste(std::string_view utf8);
    // The text queued for the paste waiting to start is the whole of it (the end of a
    // typed text): the paste starts now.
    void endPaste();

    // Where the monitor streams last showed the pointer, in Mutter's layout coordinates
    // (the stream pixel nearest to it); after a motion, once they show it there or a
    // bound has passed. Nothing when the streams cannot be read or never showed it.
    std::optional<std::pair<double, double>> pointerPosition();

  private:
    struct State;
    explicit RemoteDesktopSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orv::actuate::mutter
