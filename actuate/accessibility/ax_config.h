// The fixed limits and role tables of the accessibility snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace orv::actuate {

// The roles whose elements may be listed.
inline constexpr std::array<std::string_view, 17> AX_INTERACTIVE = {
    "AXButton",           "AXMenuButton", "AXPopUpButton", "AXCheckBox",
    "AXRadioButton",      "AXLink",       "AXTextField",   "AXTextArea",
    "AXComboBox",         "AXSlider",     "AXIncrementor", "AXDisclosureTriangle",
    "AXSegmentedControl", "AXTabButton",  "AXSearchField", "AXSwitch",
    "AXToggle",
};

// The name an element of these roles gets when it has no name of its own.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5>
    AX_ROLE_FALLBACK_NAMES = {{
        {"AXTextArea", "text area"},
        {"AXTextField", "text field"},
        {"AXSearchField", "search field"},
        {"AXComboBox", "combo box"},
        {"AXSlider", "slider"},
    }};

inline constexpr std::int64_t AX_MAX_ELEMENTS = 80;  // records in one snapshot
inline constexpr std::int64_t AX_MAX_DEPTH = 28;     // levels below the window walked
inline constexpr float AX_TIMEOUT_SECONDS = 2.0f;    // longest wait for one request
// Longest a snapshot spends asking one application, all its requests together: a tree
// that answers each request just in time must not hold the command loop for minutes.
inline constexpr float AX_SNAPSHOT_SECONDS = 6.0f;

// Names grow no longer than this many user-perceived characters.
inline constexpr std::size_t AX_NAME_MAX_CHARACTERS = 80;

}  // namespace orv::actuate
