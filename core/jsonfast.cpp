// The fast pass over a stored JSON text: checks it and writes its compact form in the
// same pass, sixteen bytes at a time through runs of ASCII and of two-byte characters
// (Hebrew text is both). It accepts a strict part of what Boost.JSON's parser accepts
// and answers "not sure" for everything else (a lone surrogate escape, an exponent of
// many digits, nesting at the parser's limit, anything invalid), so that the parser
// decides those; what it accepts, the parser accepts too, with the same compact form
// (tests/unit/jsonrules_test.cpp and fuzz/fastjson.cpp hold it to that).
// A body that is still arriving can be checked in two parts on two threads: a cheap
// scan finds a comma inside the value and the containers open there, the second part
// starts there in that state, and the first part stops there and tells whether it
// ended in exactly that state; only then do the two make the verdict of one pass.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/jsonrules.h"

namespace core {

namespace {

enum class outcome { done, unsure, noRoom };

// The parser's own depth limit (parseOptions in jsonrules.cpp); at it, the parser decides.
constexpr int depthLimit = 10000;
// Numbers past these are left to the parser (its exponent and bias arithmetic).
constexpr size_t maxExponentDigits = 6;
constexpr size_t maxNumberLength = 1 << 20;
// Room kept past the output's worst case for the rest of the text: a whole block store.
constexpr size_t slack = 64;
// How far a following pass reads before it hands its checked bytes over.
constexpr size_t feedStretch = 1 << 20;

// `emit`: write the compact form as well, or only check (and find the first value's end).
// `following`: the text is a body still arriving (valueFeed): the pass waits for bytes
// that are not in yet instead of taking them for the end. Every bound is asked through
// have(), which for a whole text is the plain comparison with its length.
template <bool emit, bool following = false>
struct fastPass {
  const unsigned char* b;
  size_t n;  // bytes that may be read (following: those in so far, up to the next hand-over)
  char* w;
  char* end;
  size_t i = 0;
  valueFeed* feed = nullptr;
  size_t start = std::string_view::npos;  // following: where the value begins, once known
  size_t passedTo = 0;                    // following: the value's bytes handed over so far
  bool ended = false;                     // following: the body is complete, `endedAt` bytes long
  size_t endedAt = 0;
  // following, in two parts: the first part stops at `stopAt`, the split once the
  // feed gives it, and tells whether its state there is the split's; the second part
  // starts at `resumeAt` in the split's state.
  const valueSplit* split = nullptr;
  size_t stopAt = std::string_view::npos;
  bool handedOver = false;
  const valueSplit* resumeAt = nullptr;

  bool have(size_t k) {
    if (k <= n) return true;
    if constexpr (following) {
      return more(k);
    } else {
      return false;
    }
  }

  // Hands over what was checked since the last time, then waits for the body to hold
  // `k` bytes (or to be complete). The bound is kept within a stretch of the position,
  // so that a pass that never has to wait still hands its bytes over while they are warm.
  bool more(size_t k) {
    // Never past the split: what lies there is the second part's.
    if (k > stopAt) return false;
    // The whole body is in and read up to its end: nothing to wait for, and what is
    // left to hand over goes at the end in one piece.
    if (ended && n == endedAt) return false;
    if (start != std::string_view::npos && i > passedTo) {
      feed->passed(passedTo, i);
      passedTo = i;
    }
    size_t in = feed->wait(k);
    if (!split && feed->split) {
      split = feed->split();
      if (split) stopAt = split->at;
    }
    if (in < k) ended = true, endedAt = in;
    n = std::min({in, i + feedStretch, stopAt});
    return k <= n;
  }

  // At the split, right after its comma: the same containers must be open as the scan
  // found there, or the scan was misled (by a text that is not valid before the split).
  outcome handOver(const std::array<char, depthLimit>& open, int depth) {
    handedOver = static_cast<size_t>(depth) == split->open.size() &&
                 std::equal(split->open.begin(), split->open.end(), open.begin());
    return handedOver ? outcome::done : outcome::unsure;
  }

  void put(char c) {
    if constexpr (emit) *w++ = c;
  }
  void putn(const void* from, size_t len) {
    if constexpr (emit) {
      std::memcpy(w, from, len);
      w += len;
    }
  }

  // The output never outgrows the input except by an escape, so while the room left
  // covers the input left and the slack, plain copies (and block stores) always fit;
  // an escape checks for what it adds.
  bool roomFor(size_t growth) const { return static_cast<size_t>(end - w) >= (n - i) + slack + growth; }

  void skipSpace() {
    while (have(i + 1) && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t')) ++i;
  }

  bool isCont(size_t at) { return have(at + 1) && (b[at] & 0xC0) == 0x80; }

  // Writes an output escape for the character at i (one or three bytes long).
  outcome escape(const char* text, size_t len) {
    if constexpr (emit) {
      if (!roomFor(6 - len)) return outcome::noRoom;
    }
    putn(text, 6);
    i += len;
    return outcome::done;
  }

  static int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One character of a string that the block loop stopped at (or near the end).
  // Sets `closed` at the closing quote.
  outcome stringChar(bool& closed) {
    unsigned char c = b[i];
    if (c == '"') {
      put('"');
      ++i;
      closed = true;
      return outcome::done;
    }
    if (c == '\\') {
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
    if (c == '<') return escape("\\u003c", 1);
    if (c == '>') return escape("\\u003e", 1);
    if (c == '&') return escape("\\u0026", 1);
    if (c < 0x20) return outcome::unsure;
    if (c < 0x80) {
      put(static_cast<char>(c));
      ++i;
      return outcome::done;
    }
    // UTF-8 as the parser checks it: shortest forms only, no surrogates, nothing past U+10FFFF.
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

  // A string from its opening quote at i to its closing one.
  outcome string() {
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

  outcome number() {
    size_t start = i;
    if (b[i] == '-') ++i;
    if (!have(i + 1)) return outcome::unsure;
    if (b[i] == '0') {
      ++i;
    } else if (b[i] >= '1' && b[i] <= '9') {
      while (have(i + 1) && b[i] >= '0' && b[i] <= '9') ++i;
    } else {
      return outcome::unsure;
    }
    if (have(i + 1) && b[i] == '.') {
      ++i;
      size_t digits = i;
      while (have(i + 1) && b[i] >= '0' && b[i] <= '9') ++i;
      if (i == digits) return outcome::unsure;
    }
    if (have(i + 1) && (b[i] == 'e' || b[i] == 'E')) {
      ++i;
      if (have(i + 1) && (b[i] == '+' || b[i] == '-')) ++i;
      size_t digits = i;
      while (have(i + 1) && b[i] >= '0' && b[i] <= '9') ++i;
      if (i == digits || i - digits > maxExponentDigits) return outcome::unsure;
    }
    if (i - start > maxNumberLength) return outcome::unsure;
    putn(b + start, i - start);
    return outcome::done;
  }

  outcome literal(std::string_view word) {
    if (!have(i + word.size()) || std::memcmp(b + i, word.data(), word.size()) != 0) return outcome::unsure;
    putn(word.data(), word.size());
    i += word.size();
    return outcome::done;
  }

  // `whole`: the text must be exactly one value with white space around it; otherwise
  // the value that starts it, which must end at white space or at the end (anything
  // else right after it is left to the parser). `first` and `last` receive its extent.
  // White space around and between tokens is dropped.
  outcome run(bool whole, size_t& first, size_t& last) {
    std::array<char, depthLimit> open;  // '{' or '[' for each level
    int depth = 0;
    outcome r;
    if constexpr (following) {
      if (resumeAt) {
        // The second part: where the scan found the split, in the state it found there.
        depth = static_cast<int>(resumeAt->open.size());
        std::copy(resumeAt->open.begin(), resumeAt->open.end(), open.begin());
        first = resumeAt->first;
        i = start = passedTo = resumeAt->at;
        if (open[static_cast<size_t>(depth - 1)] == '{') goto key;
        goto value;
      }
    }
    skipSpace();
    first = i;
    start = passedTo = i;
  value:
    skipSpace();
    if (!have(i + 1)) return outcome::unsure;
    switch (b[i]) {
      case '{':
      case '[':
        if (depth + 1 >= depthLimit) return outcome::unsure;
        open[static_cast<size_t>(depth++)] = static_cast<char>(b[i]);
        put(static_cast<char>(b[i++]));
        skipSpace();
        if (have(i + 1) && b[i] == (open[static_cast<size_t>(depth - 1)] == '{' ? '}' : ']')) {
          put(static_cast<char>(b[i++]));
          --depth;
          goto after;
        }
        if (open[static_cast<size_t>(depth - 1)] == '{') goto key;
        goto value;
      case '"': r = string(); break;
      case 't': r = literal("true"); break;
      case 'f': r = literal("false"); break;
      case 'n': r = literal("null"); break;
      default: r = b[i] == '-' || (b[i] >= '0' && b[i] <= '9') ? number() : outcome::unsure;
    }
    if (r != outcome::done) return r;
  after:
    if (depth == 0) {
      last = i;
      if (!whole)
        return !have(i + 1) || b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t' ? outcome::done
                                                                                           : outcome::unsure;
      skipSpace();
      return !have(i + 1) ? outcome::done : outcome::unsure;
    }
    skipSpace();
    if (!have(i + 1)) return outcome::unsure;
    if (b[i] == ',') {
      put(',');
      ++i;
      if constexpr (following) {
        if (i == stopAt) {
          last = i;
          return handOver(open, depth);
        }
      }
      if (open[static_cast<size_t>(depth - 1)] == '{') goto key;
      goto value;
    }
    if (b[i] == (open[static_cast<size_t>(depth - 1)] == '{' ? '}' : ']')) {
      put(static_cast<char>(b[i++]));
      --depth;
      goto after;
    }
    return outcome::unsure;
  key:
    skipSpace();
    if (!have(i + 1) || b[i] != '"') return outcome::unsure;
    r = string();
    if (r != outcome::done) return r;
    skipSpace();
    if (!have(i + 1) || b[i] != ':') return outcome::unsure;
    put(':');
    ++i;
    goto value;
  }
};

// One attempt with this much room for the compact form; the size written, or nothing.
outcome attempt(std::string& out, std::string_view text, size_t room) {
  const size_t start = out.size();
  outcome r = outcome::unsure;
  out.resize_and_overwrite(start + room, [&](char* p, size_t) {
    fastPass<true> f{reinterpret_cast<const unsigned char*>(text.data()), text.size(), p + start, p + start + room};
    size_t first, last;
    r = f.run(true, first, last);
    return r == outcome::done ? static_cast<size_t>(f.w - p) : start;
  });
  return r;
}

}  // namespace

bool appendCompactFast(std::string& out, std::string_view text) {
  // Room for the text as it is and some escapes; the rare text with more escapes than
  // that is done again with room counted for every one that it can hold.
  outcome r = attempt(out, text, text.size() + text.size() / 8 + slack);
  if (r == outcome::noRoom) {
    size_t marks = 0;
    for (unsigned char c : text) marks += c == '<' || c == '>' || c == '&' || c == 0xE2;
    r = attempt(out, text, text.size() + 5 * marks + slack);
  }
  return r == outcome::done;
}

std::optional<followedPart> firstValueFollowing(const char* body, valueFeed& feed) {
  fastPass<false, true> f{reinterpret_cast<const unsigned char*>(body), 0, nullptr, nullptr};
  f.feed = &feed;
  size_t first = 0, last = 0;
  if (f.run(false, first, last) != outcome::done) return std::nullopt;
  if (last > f.passedTo) feed.passed(f.passedTo, last);
  return followedPart{first, last, f.handedOver};
}

std::optional<valueSplit> findValueSplit(const char* text, size_t from, valueFeed& feed,
                                         const std::function<bool(size_t at)>& take) {
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0, i = 0, told = 0;
  auto have = [&](size_t k) {
    if (k <= n) return true;
    if (i > told) feed.passed(told, i);
    told = i;
    // Back at least every stretch, to tell how far the scan has come.
    n = std::min(feed.wait(k), i + feedStretch);
    return k <= n;
  };
  while (have(i + 1) && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t')) ++i;
  if (!have(i + 1) || (b[i] != '{' && b[i] != '[')) return std::nullopt;
  valueSplit s;
  s.first = i;
  s.open.push_back(static_cast<char>(b[i++]));
  bool inString = false;
  size_t skipTo = 0;  // the byte after a backslash in a string is not looked at
  // A bracket or comma outside strings at p: 1 the split is here, -1 there is none, 0 go on.
  auto structural = [&](size_t p) {
    char c = static_cast<char>(b[p]);
    if (c == ',') {
      if (p < from || (take && !take(p))) return 0;
      s.at = p + 1;
      return 1;
    }
    if (c == '{' || c == '[') {
      if (s.open.size() + 2 >= depthLimit) return -1;
      s.open.push_back(c);
      return 0;
    }
    if (s.open.back() != (c == '}' ? '{' : '[')) return -1;
    s.open.pop_back();
    // The value ended before the split.
    return s.open.empty() ? -1 : 0;
  };
  // Brackets: '[' and '{' are the same byte but for 0x20, as are ']' and '}'.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(','),
                lower = _mm_set1_epi8(0x20), opening = _mm_set1_epi8('{'), closing = _mm_set1_epi8('}');
  for (;;) {
    const size_t base = i;
    unsigned marks = 0;
    if (have(i + 16)) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      __m128i folded = _mm_or_si128(x, lower);
      unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote)));
      unsigned backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
      // Commas only from `from` on; before it, only brackets count.
      __m128i wanted = _mm_or_si128(_mm_cmpeq_epi8(folded, opening), _mm_cmpeq_epi8(folded, closing));
      if (base + 16 > from) wanted = _mm_or_si128(wanted, _mm_cmpeq_epi8(x, comma));
      unsigned others = static_cast<unsigned>(_mm_movemask_epi8(wanted));
      i += 16;
      if (backslashes == 0 && skipTo <= base) {
        // No escapes: the quotes alone tell what lies inside a string, by the parity of
        // the quotes up to each byte, and only brackets and commas outside are looked at.
        unsigned inside = quotes;
        inside ^= inside << 1;
        inside ^= inside << 2;
        inside ^= inside << 4;
        inside ^= inside << 8;
        if (inString) inside = ~inside;
        if (__builtin_popcount(quotes) & 1) inString = !inString;
        for (marks = others & ~inside & 0xFFFF; marks; marks &= marks - 1) {
          int r = structural(base + static_cast<size_t>(__builtin_ctz(marks)));
          if (r > 0) return s;
          if (r < 0) return std::nullopt;
        }
        continue;
      }
      marks = quotes | backslashes | others;
    } else {
      // The body's last few bytes.
      if (!have(i + 1)) return std::nullopt;
      for (; i < n; ++i) {
        unsigned char c = b[i];
        if (c == '"' || c == '\\' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}')
          marks |= 1u << (i - base);
      }
    }
    // A block with a backslash (or right after one), one mark at a time.
    for (; marks; marks &= marks - 1) {
      size_t p = base + static_cast<size_t>(__builtin_ctz(marks));
      if (p < skipTo) continue;
      char c = static_cast<char>(b[p]);
      if (inString) {
        if (c == '"') inString = false;
        if (c == '\\') skipTo = p + 2;
        continue;
      }
      if (c == '"') {
        inString = true;
        continue;
      }
      if (c == '\\') return std::nullopt;  // a backslash outside a string
      int r = structural(p);
      if (r > 0) return s;
      if (r < 0) return std::nullopt;
    }
  }
}

std::optional<size_t> firstValueFrom(const char* body, const valueSplit& split, valueFeed& feed) {
  fastPass<false, true> f{reinterpret_cast<const unsigned char*>(body), 0, nullptr, nullptr};
  f.feed = &feed;
  f.resumeAt = &split;
  size_t first = 0, last = 0;
  if (f.run(false, first, last) != outcome::done) return std::nullopt;
  if (last > f.passedTo) feed.passed(f.passedTo, last);
  return last;
}

std::optional<std::string_view> firstValueSplitFast(std::string_view body, size_t from, size_t piece) {
  // The body as if it came in pieces of `piece` bytes, each in by the time it is waited for.
  valueFeed whole{[n = body.size(), piece = std::max<size_t>(piece, 1)](size_t k) {
                    return piece >= n ? n : std::min(n, (k + piece - 1) / piece * piece);
                  },
                  [](size_t, size_t) {}};
  // Every read is bounded by what the feed says is in.
  const char* text = body.data();
  auto split = findValueSplit(text, from, whole);
  valueFeed upTo = whole;
  if (split) upTo.split = [&] { return &*split; };
  auto part = firstValueFollowing(text, upTo);
  if (!part) return std::nullopt;
  if (!split) return body.substr(part->first, part->last - part->first);
  // A value that ended before a split found after it: not to be trusted.
  if (!part->handedOver) return std::nullopt;
  auto end = firstValueFrom(text, *split, whole);
  if (!end) return std::nullopt;
  return body.substr(part->first, *end - part->first);
}

std::optional<std::string_view> firstValueFast(std::string_view body) {
  fastPass<false> f{reinterpret_cast<const unsigned char*>(body.data()), body.size(), nullptr, nullptr};
  size_t first = 0, last = 0;
  if (f.run(false, first, last) != outcome::done) return std::nullopt;
  return body.substr(first, last - first);
}

bool wholeJSONFast(std::string_view text) {
  fastPass<false> f{reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, nullptr};
  size_t first = 0, last = 0;
  return f.run(true, first, last) == outcome::done;
}

}  // namespace core
