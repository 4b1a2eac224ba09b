#include "actuate/input/xkb/announced_text.h"

#include "actuate/input/xkb/typing_plan.h"

namespace orv::actuate::xkb {

void AnnouncedText::expect(std::u16string_view units) {
    text_ = codePoints(units);
    typed_ = 0;
}

std::u32string_view AnnouncedText::after(std::u32string_view chunk) {
    if (text_.compare(typed_, chunk.size(), chunk) != 0) {
        text_.clear();
        typed_ = 0;
        return {};
    }
    typed_ += chunk.size();
    return std::u32string_view(text_).substr(typed_);
}

}  // namespace orv::actuate::xkb
