// sway's IPC, as far as the desktop reader needs it: one request over the socket that
// SWAYSOCK names, answered within a bound. The socket must be a Unix socket of the user
// we run as (the rule of wayland/wayland_connection.h's socketRefusal); the connect does
// not wait, the answer is waited for at most kSwayTimeout and read up to
// kMaxSwayReply bytes.
//
// get_tree gives the windows: each view's container rectangle on the layout and its
// content rectangle inside it, its title, and the pid sway read from the client's
// socket credentials (the kernel's word, not the client's).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/desktop/desktop.h"

namespace orv::desktop::sway {

inline constexpr std::chrono::milliseconds kSwayTimeout{1000};
inline constexpr std::uint32_t kMaxSwayReply = 16u << 20;

inline constexpr std::uint32_t kGetTree = 4;
inline constexpr std::uint32_t kGetVersion = 7;

// The payload of sway's answer to one message; nothing, and the reason in *why, when
// the socket is refused or sway does not answer in time.
std::optional<std::string> swayRequest(std::uint32_t type, std::string_view payload = {},
                                       std::string* why = nullptr);

// The windows of a get_tree answer, frames in the layout's coordinates: the content
// rectangle of every view (tiled or floating); a view on no visible workspace (another
// workspace, the scratchpad) is not viewable, one in the scratchpad is hidden.
std::vector<Window> windowsOfTree(std::string_view treeJson);

// The windows sway shows now; nothing when it cannot be asked.
std::optional<std::vector<Window>> swayWindows();

// Whether SWAYSOCK names a sway that answers.
bool swayAnswers();

}  // namespace orv::desktop::sway
