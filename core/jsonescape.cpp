// The output escaping of a valid compact JSON text (<, >, &, U+2028 and U+2029), in
// blocks of 64 bytes with SSE2 or AVX2: what the kept files' read and streamed answer
// pass their pieces through.
#include "core/jsonescape.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/jsonfile.h"
#include "platform/cpu.h"

namespace core {

namespace {

// The escapes of <, > and &, eight bytes each so that one store writes one, by
// two bits that tell the three apart: bit 1 of the byte and bit 4 (0x26, 0x3C, 0x3E).
constexpr char escapes[4][8] = {"", "\\u0026", "\\u003c", "\\u003e"};
unsigned escapeIndex(unsigned char c) { return ((c >> 1) & 1u) | ((c >> 3) & 2u); }
// U+2028 and U+2029 by the last byte of their UTF-8 form (0xA8, 0xA9).
constexpr char separators[2][8] = {"\\u2028", "\\u2029"};

// Text goes in blocks of 64 bytes: one bit mask of <, >, & and the lead byte 0xE2
// per block (AVX2 makes it of two 32-byte pieces, SSE2 of four of 16), the whole
// block stored at once, then each of its marks, if any: its escape written over the
// copy, followed by a copy of 64 bytes taken from after the mark, of which those up
// to the next mark stay. Most blocks of a page's text have no mark, and the marks
// of one row ("<b>", "&") mostly fall in one block.
constexpr size_t block = 64;

// The marks of the block at p + i, already stored at o. Moves i and o past the block
// (or past a separator that ends after it). The bytes read lie within i + 2 * block
// + 2, and every byte may take six bytes of room and the last copy a block more.
[[gnu::always_inline]] inline void marks(const unsigned char* p, size_t& i, std::uint64_t bits, char*& o) {
  size_t done = 0;
  do {
    size_t k = static_cast<size_t>(__builtin_ctzll(bits));
    bits &= bits - 1;
    const unsigned char* c = p + i + k;
    const char* escape;
    size_t used;
    if (*c != 0xE2) {
      escape = escapes[escapeIndex(*c)];
      used = 1;
    } else if (c[1] == 0x80 && (c[2] & 0xFE) == 0xA8) {
      // Its two other bytes (0x80, 0xA8 or 0xA9) are no marks: they have no bits.
      escape = separators[c[2] & 1];
      used = 3;
    } else {
      continue;  // another character of three bytes, as it is
    }
    o += k - done;
    std::memcpy(o, escape, 8);
    o += 6;
    done = k + used;
    std::memcpy(o, p + i + done, block);
  } while (bits);
  size_t past = std::max(done, block);
  o += past - done;
  i += past;
}

}  // namespace

bool haveWideBlocks() {
  static const bool wide = plat::hasAvx2();
  return wide;
}

bool escaper::put(const char* text, size_t len) {
  if (static_cast<size_t>(end - w) < len) return false;
  std::memcpy(w, text, len);
  w += len;
  return true;
}

// One byte that may need an escape, at p[i]; false when the room runs out.
bool escaper::mark(const unsigned char* p, size_t n, size_t& i, bool last, bool& cut) {
  unsigned char c = p[i];
  if (c != 0xE2) {
    if (!put(escapes[escapeIndex(c)], 6)) return false;
    ++i;
    return true;
  }
  // The lead of U+2028 and U+2029 among others; a character cut by the end of the
  // piece is looked at with the next one.
  if (i + 2 >= n && !last) {
    cut = true;
    return true;
  }
  if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
    if (!put(separators[p[i + 2] & 1], 6)) return false;
    i += 3;
    return true;
  }
  if (!put("\xE2", 1)) return false;
  ++i;
  return true;
}

// Whole blocks from p[i] on, while more than three are left and the room has more
// than eight; where it stopped.
size_t escaper::blocks16(const unsigned char* p, size_t n, size_t i) {
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                lead = _mm_set1_epi8(static_cast<char>(0xE2));
  auto bitsOf = [&](__m128i x) {
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt)),
                             _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, lead)));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  };
  char* o = w;
  char* const e = end;
  while (i + 3 * block <= n && static_cast<size_t>(e - o) >= 8 * block) {
    __m128i x[4];
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) {
      x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), x[k]);
      bits |= bitsOf(x[k]) << (16 * k);
    }
    if (!bits) {
      o += block;
      i += block;
      continue;
    }
    marks(p, i, bits, o);
  }
  w = o;
  return i;
}

// The same with 32-byte pieces (AVX2).
__attribute__((target("avx2"))) size_t escaper::blocks32(const unsigned char* p, size_t n, size_t i) {
  const __m256i lt = _mm256_set1_epi8('<'), gt = _mm256_set1_epi8('>'), amp = _mm256_set1_epi8('&'),
                lead = _mm256_set1_epi8(static_cast<char>(0xE2));
  auto bitsOf = [&](__m256i x) __attribute__((target("avx2"))) {
    __m256i m = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, lt), _mm256_cmpeq_epi8(x, gt)),
                                _mm256_or_si256(_mm256_cmpeq_epi8(x, amp), _mm256_cmpeq_epi8(x, lead)));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m)));
  };
  char* o = w;
  char* const e = end;
  while (i + 3 * block <= n && static_cast<size_t>(e - o) >= 8 * block) {
    __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), x0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), x1);
    std::uint64_t bits = bitsOf(x0) | bitsOf(x1) << 32;
    if (!bits) {
      o += block;
      i += block;
      continue;
    }
    marks(p, i, bits, o);
  }
  w = o;
  return i;
}

size_t escaper::run(const unsigned char* p, size_t n, bool last) {
  size_t i = 0;
  for (;;) {
    i = wide ? blocks32(p, n, i) : blocks16(p, n, i);
    // The end of the piece, or of the room: up to the next mark by 16 bytes at a
    // time, then bytes; the mark on its own, and back to the blocks.
    bool found = false;
    while (i + 16 <= n) {
      if (end - w < 16) return noRoom;
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i m =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>'))),
                       _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                                    _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE2)))));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
      size_t k = bits ? static_cast<size_t>(__builtin_ctz(bits)) : 16;
      w += k;
      i += k;
      if (bits) {
        found = true;
        break;
      }
    }
    if (!found) {
      while (i < n && p[i] != '<' && p[i] != '>' && p[i] != '&' && p[i] != 0xE2) {
        if (w == end) return noRoom;
        *w++ = static_cast<char>(p[i++]);
      }
      if (i == n) return n;
    }
    bool cut = false;
    if (!mark(p, n, i, last, cut)) return noRoom;
    if (cut) return i;
  }
}

std::string escapedCompact(std::string_view text, size_t piece, escapeBlocks blocks) {
  std::string out(6 * text.size() + escapeSlack, '\0');
  escaper e{out.data(), out.data() + out.size()};
  if (blocks == escapeBlocks::sse2) e.wide = false;
  std::string buf;
  size_t at = 0;
  for (;;) {
    // The piece as a read would give it: what was left of the last one, then more.
    size_t n = std::min(piece, text.size() - at);
    buf.append(text.substr(at, n));
    at += n;
    bool last = n == 0;
    size_t used = e.run(reinterpret_cast<const unsigned char*>(buf.data()), buf.size(), last);
    buf.erase(0, used);
    if (last) break;
  }
  out.resize(static_cast<size_t>(e.w - out.data()));
  return out;
}

}  // namespace core
