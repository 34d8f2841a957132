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

}  // namespace core
