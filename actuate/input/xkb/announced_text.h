// The whole text a keyboard is told is coming, chunk by chunk: which part of it follows
// the chunk being typed, so that a step that changes the keymap can bind characters
// ahead too (planStep's TextAhead).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::actuate::xkb {

class AnnouncedText {
  public:
    // The text the next chunks will carry, in order.
    void expect(std::u16string_view units);
    // The announced text after `chunk` when `chunk` is its next part, and nothing
    // (empty) when it is not: then the announcement is forgotten.
    std::u32string_view after(std::u32string_view chunk);

  private:
    std::u32string text_;
    std::size_t typed_ = 0;  // how much of it has been typed
};

}  // namespace orv::actuate::xkb
