#include "core/jsonfile.h"

#include <emmintrin.h>

#include <algorithm>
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
// A streamed answer is sent in pieces of about this size.
constexpr size_t sendSize = 1024 * 1024;

// Writes a valid compact JSON text with the output escapes, into [w, end).
struct escaper {
  char* w;
  char* end;

  static constexpr size_t noRoom = static_cast<size_t>(-1);

  // The escapes of <, > and &, eight bytes each so that one store writes one, by
  // two bits that tell the three apart: bit 1 of the byte and bit 4 (0x26, 0x3C, 0x3E).
  static constexpr char escapes[4][8] = {"", "\\u0026", "\\u003c", "\\u003e"};
  static unsigned escapeIndex(unsigned char c) { return ((c >> 1) & 1u) | ((c >> 3) & 2u); }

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
      if (!put(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6)) return false;
      i += 3;
      return true;
    }
    if (!put("\xE2", 1)) return false;
    ++i;
    return true;
  }

  // Escapes p[0, n): the count of bytes used, or noRoom. A possible U+2028 or U+2029
  // cut by the end of the piece is left for the next one, unless this is the last.
  size_t run(const unsigned char* p, size_t n, bool last) {
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                  lead = _mm_set1_epi8(static_cast<char>(0xE2));
    auto marksAt = [&](size_t at, __m128i& x, unsigned& leads) {
      x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lead)));
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt)), _mm_cmpeq_epi8(x, amp))));
    };
    size_t i = 0;
    for (;;) {
      // Sixteen bytes at a time; every <, > and & of a block from its bit mask, each
      // escape followed by a store of the sixteen bytes after it, of which those up to
      // the next mark stay. The block after must be readable for that.
      while (i + 32 <= n) {
        __m128i x;
        unsigned leads;
        unsigned marks = marksAt(i, x, leads);
        if (leads) break;
        // Room for the block with an escape for each of its marks, and a store more;
        // the marks are counted only near the end of the room.
        size_t room = static_cast<size_t>(end - w);
        if (room < 32 + 5 * 16 && room < 32 + 5 * static_cast<size_t>(__builtin_popcount(marks))) return noRoom;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
        size_t done = 0;
        while (marks) {
          size_t k = static_cast<size_t>(__builtin_ctz(marks));
          marks &= marks - 1;
          w += k - done;
          std::memcpy(w, escapes[escapeIndex(p[i + k])], 8);
          w += 6;
          done = k + 1;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + done)));
        }
        w += 16 - done;
        i += 16;
      }
      // A block with a three-byte lead, and the end of the piece: up to the next mark,
      // which is written on its own, then back to the blocks.
      bool found = false;
      while (i + 16 <= n) {
        if (end - w < 16) return noRoom;
        __m128i x;
        unsigned leads;
        unsigned marks = marksAt(i, x, leads) | leads;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
        size_t k = marks ? static_cast<size_t>(__builtin_ctz(marks)) : 16;
        w += k;
        i += k;
        if (marks) {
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
      piece = std::move(s->head);
      if (!piece.empty()) return true;
    }
    if (s->phase == 1) {
      if (!s->buf) s->buf.reset(new unsigned char[pieceSize + 2]);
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

std::string escapedCompact(std::string_view text, size_t piece) {
  std::string out(6 * text.size() + slack, '\0');
  escaper e{out.data(), out.data() + out.size()};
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
