// The fast JSON check's string kernels, inside core/ only: the 16-byte block loop
// through runs of ASCII and of two-byte characters, the UTF-8 checks as the parser
// makes them, the input's escapes and the output's.
#pragma once
#include <emmintrin.h>

#include "core/fastpass.h"

namespace core::fastjson {

// A backslash escape at i: the short ones and \u of four hex digits, as they are.
template <bool emit, bool following>
[[gnu::always_inline]] inline outcome fastPass<emit, following>::escapeSequence() {
  if (!have(i + 2)) return outcome::unsure;
  unsigned char e = b[i + 1];
  if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
    put('\\');
    put(static_cast<char>(e));
    i += 2;
    return outcome::done;
  }
  if (e != 'u' || !have(i + 6)) return outcome::unsure;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hexValue(b[i + k]);
    if (h < 0) return outcome::unsure;
    v = v * 16 + h;
  }
  // Surrogates must pair up; the parser tells which do.
  if (v >= 0xD800 && v <= 0xDFFF) return outcome::unsure;
  putn(b + i, 6);
  i += 6;
  return outcome::done;
}

// A character of two to four bytes led by c at i, as the parser checks UTF-8:
// shortest forms only, no surrogates, nothing past U+10FFFF.
template <bool emit, bool following>
[[gnu::always_inline]] inline outcome fastPass<emit, following>::multiByte(unsigned char c) {
  size_t len;
  if (c >= 0xC2 && c <= 0xDF) {
    len = isCont(i + 1) ? 2 : 0;
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (!have(i + 3)) return outcome::unsure;
    unsigned char d = b[i + 1];
    bool second = c == 0xE0 ? (d >= 0xA0 && d <= 0xBF) : c == 0xED ? (d >= 0x80 && d <= 0x9F) : (d & 0xC0) == 0x80;
    len = second && isCont(i + 2) ? 3 : 0;
    if (len && c == 0xE2 && d == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9))
      return escape(b[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 3);
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (!have(i + 4)) return outcome::unsure;
    unsigned char d = b[i + 1];
    bool second = c == 0xF0 ? (d >= 0x90 && d <= 0xBF) : c == 0xF4 ? (d >= 0x80 && d <= 0x8F) : (d & 0xC0) == 0x80;
    len = second && isCont(i + 2) && isCont(i + 3) ? 4 : 0;
  } else {
    len = 0;
  }
  if (!len) return outcome::unsure;
  putn(b + i, len);
  i += len;
  return outcome::done;
}

// One character of a string that the block loop stopped at (or near the end).
// Sets `closed` at the closing quote.
template <bool emit, bool following>
[[gnu::always_inline]] inline outcome fastPass<emit, following>::stringChar(bool& closed) {
  unsigned char c = b[i];
  if (c == '"') {
    put('"');
    ++i;
    closed = true;
    return outcome::done;
  }
  if (c == '\\') return escapeSequence();
  if (c == '<') return escape("\\u003c", 1);
  if (c == '>') return escape("\\u003e", 1);
  if (c == '&') return escape("\\u0026", 1);
  if (c < 0x20) return outcome::unsure;
  if (c < 0x80) {
    put(static_cast<char>(c));
    ++i;
    return outcome::done;
  }
  return multiByte(c);
}

// A string from its opening quote at i to its closing one.
template <bool emit, bool following>
inline outcome fastPass<emit, following>::string() {
  put('"');
  ++i;
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lt = _mm_set1_epi8('<'),
                gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'), space = _mm_set1_epi8(0x20),
                contTop = _mm_set1_epi8(static_cast<char>(0xC0)), leadLow = _mm_set1_epi8(static_cast<char>(0xC1)),
                leadTop = _mm_set1_epi8(static_cast<char>(0xE0));
  for (;;) {
    while (have(i + 16)) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
      __m128i marks = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt)), _mm_cmpeq_epi8(x, amp)));
      // Signed compares: bytes from 0x80 on are negative, so "below a space" is masked to ASCII.
      unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(marks)) |
                       (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, space))) & ~high);
      if constexpr (emit) _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
      if ((stops | high) == 0) {
        if constexpr (emit) w += 16;
        i += 16;
        continue;
      }
      size_t k = 16;
      bool stopped = false;
      if (high) {
        // Two-byte characters (leads C2 to DF, each followed by one continuation byte).
        unsigned cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, contTop)));
        unsigned lead = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(x, leadLow), _mm_cmplt_epi8(x, leadTop))));
        unsigned other = high & ~cont & ~lead;
        unsigned bad = stops | other | (cont ^ ((lead << 1) & 0xFFFF));
        if (bad == 0) {
          // A lead in the last byte has its continuation in the next block.
          k = (lead & 0x8000) ? 15 : 16;
        } else {
          stopped = true;
          k = static_cast<size_t>(__builtin_ctz(bad));
          // A lead whose continuation is missing is looked at with it, one by one.
          if (k > 0 && ((lead >> (k - 1)) & 1)) --k;
        }
      } else {
        stopped = true;
        k = static_cast<size_t>(__builtin_ctz(stops));
      }
      if constexpr (emit) w += k;
      i += k;
      if (stopped) break;
    }
    if (!have(i + 1)) return outcome::unsure;
    bool closed = false;
    outcome r = stringChar(closed);
    if (r != outcome::done || closed) return r;
  }
}

}  // namespace core::fastjson
