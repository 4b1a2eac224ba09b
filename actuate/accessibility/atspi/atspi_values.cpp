#include "actuate/accessibility/atspi/atspi_values.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "common/unicode.h"

namespace orv::actuate::atspi {

std::optional<std::size_t> pressActionIndex(const std::vector<std::string>& names) {
    // GTK's "press" only pushes a button down; "click" is the whole press and release.
    static constexpr std::string_view PRESS_NAMES[] = {"click", "press", "activate", "toggle"};
    for (std::string_view wanted : PRESS_NAMES) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            bool same = name.size() == wanted.size();
            for (std::size_t k = 0; same && k < name.size(); ++k) {
                same = std::tolower(static_cast<unsigned char>(name[k])) == wanted[k];
            }
            if (same) {
                return i;
            }
        }
    }
    if (names.empty()) {
        return std::nullopt;
    }
    return 0;
}

std::optional<double> numberFromText(const std::string& text) {
    std::string trimmed = trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    if (*begin == '+') {
        ++begin;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace orv::actuate::atspi
