// Unicode helpers on ICU: trimming, searching, comparing and cutting user-visible text.
// All strings are UTF-8; invalid sequences are read as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// White space and line breaks: U+0009 to U+000D, U+0085 and general category Z.
bool isWhitespaceOrNewline(char32_t c);

// `text` without white space and line breaks at either end.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Whether `haystack` contains `needle`, ignoring case (full case folding) and
// comparing canonically equivalent forms as equal. An empty needle is never found.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// Whether the two texts are canonically equivalent (equal after NFD normalisation).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The canonical decomposition (NFD) of `text`: two texts are canonically equivalent
// exactly when their forms are equal. Lets a caller that compares one text with many
// normalise it once.
std::string canonicalForm(std::string_view text);

// The number of extended grapheme clusters (user-perceived characters) in `text`.
std::size_t graphemeCount(std::string_view text);

// The first `count` grapheme clusters of `text` (all of it when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

// Conversions between UTF-8 and UTF-16 code units.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

// Whether `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace orv
