// Small UTF-8 text helpers shared by file names and announcement ids.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// A byte that does not start a well-formed UTF-8 sequence.
inline constexpr char32_t invalidUnit = 0xFFFFFFFF;

// The length of the UTF-8 sequence at s[i] and its code point; a byte that does
// not start a well-formed sequence counts as one unit of its own (invalidUnit).
size_t codePointAt(std::string_view s, size_t i, char32_t& cp);

// White space in the Unicode sense (the White_Space property).
bool isUnicodeSpace(char32_t c);

// The text without Unicode white space at either end.
std::string trimUnicodeSpace(std::string_view s);

// ASCII letters folded to lower case; every other byte, UTF-8 included, unchanged.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Equal texts when ASCII letters are compared without regard to case: the rule of
// JSON member names, HTTP header names and Windows file names' ASCII part.
bool sameNoCase(std::string_view a, std::string_view b);

}  // namespace core
