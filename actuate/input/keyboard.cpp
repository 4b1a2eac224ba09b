#include "actuate/input/keyboard.h"

namespace orv::actuate {

namespace {

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

}  // namespace

std::vector<std::u16string_view> textChunks(std::u16string_view text) {
    std::vector<std::u16string_view> chunks;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = std::min(TEXT_CHUNK_UNITS, text.size() - start);
        // Keep a surrogate pair together; a lone high surrogate at the very end has no
        // partner to keep, and a chunk of one unit cannot be shortened.
        if (length > 1 && start + length < text.size() &&
            isHighSurrogate(text[start + length - 1])) {
            --length;
        }
        chunks.push_back(text.substr(start, length));
        start += length;
    }
    return chunks;
}

std::optional<std::uint16_t> virtualKeyCode(std::int64_t keyCode) {
    if (keyCode < 0 || keyCode > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(keyCode);
}

std::uint64_t modifierMask(std::int64_t flags) {
    return flags < 0 ? 0 : static_cast<std::uint64_t>(flags);
}

void Keyboard::typeText(std::u16string_view text) {
    const std::vector<std::u16string_view> chunks = textChunks(text);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        for (bool down : {true, false}) {
            if (auto event = events_.createKeyboardEvent(0, down)) {
                events_.setUnicodeString(*event, chunks[i]);
                events_.post(*event);
            }
        }
        if (i + 1 == chunks.size()) {
            events_.textEnded();
        }
        sleep_(TEXT_CHUNK_WAIT);
    }
}

void Keyboard::keyCombo(std::uint16_t keyCode, std::uint64_t flags) {
    if (auto down = events_.createKeyboardEvent(keyCode, true)) {
        events_.setFlags(*down, flags);
        events_.post(*down);
    }
    sleep_(KEY_PRESS_WAIT);
    if (auto up = events_.createKeyboardEvent(keyCode, false)) {
        events_.setFlags(*up, flags);
        events_.post(*up);
    }
}

}  // namespace orv::actuate
