#include "common/unicode.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orv {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toStdString(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString nfd(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    icu::UnicodeString out = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : out;
}

// Boundaries of extended grapheme clusters; nothing when ICU has no break data.
std::unique_ptr<icu::BreakIterator> graphemeIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        return nullptr;
    }
    it->setText(text);
    return it;
}

// ASCII text is its own NFD form, so it never needs normalising.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    // Work on UTF-8 directly so that the untouched middle keeps its exact bytes.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            break;
        }
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    icu::UnicodeString h = fromUtf8(haystack);
    icu::UnicodeString n = fromUtf8(needle);
    h.foldCase();
    n.foldCase();
    h = nfd(h);
    n = nfd(n);
    if (n.isEmpty()) {
        return false;
    }
    return h.indexOf(n) >= 0;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // Two different ASCII texts are never equivalent.
    if (isAscii(a) && isAscii(b)) {
        return false;
    }
    return nfd(fromUtf8(a)) == nfd(fromUtf8(b));
}

std::string canonicalForm(std::string_view text) {
    if (isAscii(text)) {
        return std::string(text);
    }
    return toStdString(nfd(fromUtf8(text)));
}

std::size_t graphemeCount(std::string_view text) {
    icu::UnicodeString u = fromUtf8(text);
    auto it = graphemeIterator(u);
    if (!it) {
        return static_cast<std::size_t>(u.countChar32());
    }
    std::size_t count = 0;
    for (int32_t pos = it->first(); it->next() != icu::BreakIterator::DONE;) {
        (void)pos;
        ++count;
    }
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    icu::UnicodeString u = fromUtf8(text);
    auto it = graphemeIterator(u);
    if (!it) {
        return toStdString(u.tempSubString(0, u.moveIndex32(0, static_cast<int32_t>(count))));
    }
    int32_t end = it->first();
    for (std::size_t i = 0; i < count; ++i) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) {
            return toStdString(u);
        }
        end = next;
    }
    return toStdString(u.tempSubString(0, end));
}

std::u16string toUtf16(std::string_view text) {
    icu::UnicodeString u = fromUtf8(text);
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()),
                          static_cast<std::size_t>(u.length()));
}

std::string toUtf8(std::u16string_view text) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.data()),
                         static_cast<int32_t>(text.size()));
    return toStdString(u);
}

bool isValidUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace orv
