#include "core/jsonfile.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <map>
#include <memory>
#include <mutex>

#include "core/jsonrules.h"
#include "platform/memory.h"

namespace core {

namespace {

// Room kept past an escaped text's known length: a whole block store.
constexpr size_t slack = 64;
// A file is read in pieces of this size, which stay in the cache between the read
// and the pass over them.
constexpr size_t pieceSize = 64 * 1024;
// A streamed answer is sent in pieces of about this size: with the file's piece it
// fits a core's own cache (512 KiB on the machines measured), so the send copies what was just escaped
// from there (1 MiB pieces went through the shared cache and cost more).
constexpr size_t sendSize = 256 * 1024;

// Whether this processor has 32-byte blocks (AVX2); asked once, after start-up.
bool haveWideBlocks() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

// Writes a valid compact JSON text with the output escapes, into [w, end).
struct escaper {
  char* w;
  char* end;
  bool wide = haveWideBlocks();  // 32-byte blocks, else 16 (SSE2, on every x86-64)

  static constexpr size_t noRoom = static_cast<size_t>(-1);

  // The escapes of <, > and &, eight bytes each so that one store writes one, by
  // two bits that tell the three apart: bit 1 of the byte and bit 4 (0x26, 0x3C, 0x3E).
  static constexpr char escapes[4][8] = {"", "\\u0026", "\\u003c", "\\u003e"};
  static unsigned escapeIndex(unsigned char c) { return ((c >> 1) & 1u) | ((c >> 3) & 2u); }
  // U+2028 and U+2029 by the last byte of their UTF-8 form (0xA8, 0xA9).
  static constexpr char separators[2][8] = {"\\u2028", "\\u2029"};

  bool put(const char* text, size_t len) {
    if (static_cast<size_t>(end - w) < len) return false;
    std::memcpy(w, text, len);
    w += len;
    return true;
  }

  // One byte that may need an escape, at p[i]; false when the room runs out.
  bool mark(const unsigned char* p, size_t n, size_t& i, bool last, bool& cut) {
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

  // Text goes in blocks of 64 bytes: one bit mask of <, >, & and the lead byte 0xE2
  // per block (AVX2 makes it of two 32-byte pieces, SSE2 of four of 16), the whole
  // block stored at once, then each of its marks, if any: its escape written over the
  // copy, followed by a copy of 64 bytes taken from after the mark, of which those up
  // to the next mark stay. Most blocks of a page's text have no mark, and the marks
  // of one row ("<b>", "&") mostly fall in one block.
  static constexpr size_t block = 64;

  // The marks of the block at p + i, already stored at o. Moves i and o past the block
  // (or past a separator that ends after it). The bytes read lie within i + 2 * block
  // + 2, and every byte may take six bytes of room and the last copy a block more.
  [[gnu::always_inline]] static inline void marks(const unsigned char* p, size_t& i, std::uint64_t bits, char*& o) {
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

  // Whole blocks from p[i] on, while more than three are left and the room has more
  // than eight; where it stopped.
  size_t blocks16(const unsigned char* p, size_t n, size_t i) {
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
  __attribute__((target("avx2"))) size_t blocks32(const unsigned char* p, size_t n, size_t i) {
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

  // Escapes p[0, n): the count of bytes used, or noRoom. A possible U+2028 or U+2029
  // cut by the end of the piece is left for the next one, unless this is the last.
  size_t run(const unsigned char* p, size_t n, bool last) {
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
};

// True when `compact` is `text` with the output escapes and nothing else changed:
// the file needs no more than the escaping from now on.
bool onlyEscapes(std::string_view text, std::string_view compact) {
  constexpr size_t in = 8 * 1024;
  std::unique_ptr<char[]> buf(new char[6 * in + slack]);
  size_t at = 0, out = 0;
  while (at < text.size()) {
    size_t n = std::min(in, text.size() - at);
    escaper e{buf.get(), buf.get() + 6 * in + slack};
    size_t used = e.run(reinterpret_cast<const unsigned char*>(text.data() + at), n, at + n == text.size());
    if (used == escaper::noRoom || used == 0) return false;
    size_t len = static_cast<size_t>(e.w - buf.get());
    if (compact.size() - out < len || std::memcmp(compact.data() + out, buf.get(), len) != 0) return false;
    at += used;
    out += len;
  }
  return out == compact.size();
}

// What a full check found in a file, by path, kept while its stamp stays the same.
// Only a look taken long enough after the file's last change is kept: a change in
// the same clock tick as the one seen would leave the same stamp.
struct checked {
  plat::fileStamp stamp;
  keptFile::known what = keptFile::known::nothing;
  size_t compactSize = 0;
};
std::mutex checkedMu;
std::map<std::string, checked> checkedFiles;
// The state route has two files per profile; this only bounds a long life of changes.
constexpr size_t checkedKept = 16;

void remember(const keptFile& f, keptFile::known what, size_t compactSize) {
  std::lock_guard lock(checkedMu);
  if (checkedFiles.size() >= checkedKept && !checkedFiles.contains(f.path)) checkedFiles.clear();
  checkedFiles[f.path] = checked{f.stamp, what, compactSize};
}

// The whole file, read through the open file; nothing when a read fails.
std::optional<std::string> readAll(const keptFile& f) {
  std::string text;
  // The size is known: one buffer of that size (and one byte to see the end), given
  // large pages since it is filled at once; a file that grew meanwhile is read on.
  size_t want = static_cast<size_t>(f.stamp.size) + 1;
  bool failed = false;
  for (;;) {
    size_t have = text.size();
    size_t room = std::max<size_t>(want, 64 * 1024);
    text.resize_and_overwrite(have + room, [&](char* p, size_t) {
      plat::preferLargePages(p + have, room);
      size_t got = 0;
      while (got < room) {
        auto n = plat::readSome(f.file, p + have + got, room - got);
        if (!n) failed = true;
        if (!n || *n == 0) break;
        got += *n;
      }
      return have + got;
    });
    if (failed) return std::nullopt;
    if (text.size() < have + room) return text;
    want = text.size();
  }
}

// The check in full, remembering what it found when the look can be trusted later.
void appendChecked(std::string& out, keptFile& f) {
  // Only a plain file is read: a folder or a pipe at the name is no kept file.
  auto text = f.file && f.stamp.exists ? readAll(f) : std::nullopt;
  if (!text) {
    out += "null";
    return;
  }
  bool recent = false;
  bool steady =
      f.stamp.exists && static_cast<size_t>(f.stamp.size) == text->size() && plat::stampOf(f.file, recent) == f.stamp;
  size_t start = out.size();
  bool valid = appendCompactJSON(out, *text);
  if (!valid) out += "null";
  if (!steady || f.recent) return;
  std::string_view compact(out.data() + start, out.size() - start);
  if (!valid) remember(f, keptFile::known::invalid, 0);
  else if (onlyEscapes(*text, compact)) remember(f, keptFile::known::compact, compact.size());
  else remember(f, keptFile::known::nothing, 0);
}

// The escaping alone, for a file known to be valid and compact at this stamp. False
// (nothing appended) when the file turns out not to be what was known of it.
bool appendEscaped(std::string& out, keptFile& f) {
  const size_t start = out.size(), room = f.compactSize + slack;
  bool ok = false;
  out.resize_and_overwrite(start + room, [&](char* p, size_t) {
    escaper e{p + start, p + start + room};
    std::unique_ptr<unsigned char[]> buf(new unsigned char[pieceSize + 2]);
    size_t carry = 0, total = 0;
    for (;;) {
      auto n = plat::readSome(f.file, reinterpret_cast<char*>(buf.get()) + carry, pieceSize);
      if (!n) return start;
      total += *n;
      bool last = *n == 0;
      size_t have = carry + *n;
      size_t used = e.run(buf.get(), have, last);
      if (used == escaper::noRoom) return start;
      carry = have - used;
      std::memmove(buf.get(), buf.get() + used, carry);
      if (last) break;
    }
    bool recent = false;
    size_t written = static_cast<size_t>(e.w - (p + start));
    if (total != static_cast<size_t>(f.stamp.size) || written != f.compactSize ||
        plat::stampOf(f.file, recent) != f.stamp)
      return start;
    ok = true;
    return start + written;
  });
  return ok;
}

}  // namespace

keptFile openKept(const std::string& path) {
  keptFile f;
  f.path = path;
  f.file = plat::openStamped(path);
  if (!f.file) return f;
  f.stamp = plat::stampOf(f.file, f.recent);
  if (!f.stamp.exists) return f;
  std::lock_guard lock(checkedMu);
  auto it = checkedFiles.find(path);
  if (it != checkedFiles.end() && it->second.stamp == f.stamp) {
    f.what = it->second.what;
    f.compactSize = it->second.compactSize;
  }
  return f;
}

size_t keptRoom(const keptFile& f) {
  if (f.what == keptFile::known::compact) return f.compactSize + slack;
  if (!f.file || f.what == keptFile::known::invalid) return 4;
  auto size = static_cast<size_t>(f.stamp.size);
  return size + size / 8 + 2 * slack;
}

void appendKept(std::string& out, keptFile& f) {
  if (f.what == keptFile::known::invalid) {
    out += "null";
    return;
  }
  if (f.what == keptFile::known::compact) {
    if (appendEscaped(out, f)) return;
    // Changed while it was read: looked at again from the start, as a new file.
    f.file = plat::openStamped(f.path);
    f.stamp = f.file ? plat::stampOf(f.file, f.recent) : plat::fileStamp{};
    f.what = keptFile::known::nothing;
  }
  appendChecked(out, f);
}

jsonStream streamKept(std::string head, keptFile f, std::string tail) {
  struct state {
    std::string head, tail;
    keptFile f;
    int phase = 0;  // the head, the file, the tail, the end
    std::unique_ptr<unsigned char[]> buf;
    size_t carry = 0, total = 0, written = 0;
  };
  auto body = std::make_shared<httpResponse::bodyStream>();
  body->length = head.size() + f.compactSize + tail.size();
  auto s = std::make_shared<state>(std::move(head), std::move(tail), std::move(f));
  body->next = [s](std::string& piece) -> bool {
    piece.clear();
    if (s->phase == 0) {
      s->phase = 1;
      // Copied, not moved: the piece keeps its room for the file's pieces.
      piece.assign(s->head);
      if (!piece.empty()) return true;
    }
    if (s->phase == 1) {
      if (!s->buf) s->buf.reset(new unsigned char[pieceSize + 2]);
      // Room for a whole piece at once: grown step by step, the piece would be moved
      // and given fresh pages several times over in every answer.
      piece.reserve(sendSize + 6 * (pieceSize + 2) + slack);
      // Pieces of the file are escaped into one piece of the answer of about
      // `sendSize`: fewer sends, each still in the cache when it is sent.
      for (;;) {
        auto n = plat::readSome(s->f.file, reinterpret_cast<char*>(s->buf.get()) + s->carry, pieceSize);
        if (!n) return false;
        s->total += *n;
        bool last = *n == 0;
        size_t have = s->carry + *n, used = 0, before = piece.size();
        // Every byte may become six: the room never runs out.
        size_t room = 6 * have + slack;
        piece.resize_and_overwrite(before + room, [&](char* p, size_t) {
          escaper e{p + before, p + before + room};
          used = e.run(s->buf.get(), have, last);
          return used == escaper::noRoom ? before : static_cast<size_t>(e.w - p);
        });
        if (used == escaper::noRoom) return false;
        s->carry = have - used;
        std::memmove(s->buf.get(), s->buf.get() + used, s->carry);
        s->written += piece.size() - before;
        if (s->written > s->f.compactSize) return false;
        if (last) {
          bool recent = false;
          if (s->total != static_cast<size_t>(s->f.stamp.size) || s->written != s->f.compactSize ||
              plat::stampOf(s->f.file, recent) != s->f.stamp)
            return false;
          s->f.file = {};
          s->buf.reset();
          s->phase = 2;
          break;
        }
        if (piece.size() >= sendSize) return true;
      }
      if (!piece.empty()) return true;
    }
    if (s->phase == 2) {
      s->phase = 3;
      piece = std::move(s->tail);
    }
    return true;
  };
  return jsonStream{std::move(body)};
}

std::string escapedCompact(std::string_view text, size_t piece, escapeBlocks blocks) {
  std::string out(6 * text.size() + slack, '\0');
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
