// The cheap scan that lets a body still arriving be checked in two parts on two
// threads: it finds a comma inside the value and the containers open there. The
// second part starts there in that state, and the first part stops there and tells
// whether it ended in exactly that state; only then do the two make the verdict of
// one pass (core/jsonfast.cpp).
#include <emmintrin.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/fastpass.h"
#include "core/jsonrules.h"

namespace core {

namespace {

using fastjson::depthLimit;
using fastjson::feedStretch;
using fastjson::isSpace;

// What a look at a bracket, a comma or a block found.
enum class step { on, split, none };

struct splitScan {
  const unsigned char* b;
  size_t from;  // no split before this
  valueFeed& feed;
  const std::function<bool(size_t at)>& take;
  size_t n = 0, i = 0, told = 0;
  valueSplit s;
  bool inString = false;
  size_t skipTo = 0;  // the byte after a backslash in a string is not looked at

  bool have(size_t k) {
    if (k <= n) return true;
    if (i > told) feed.passed(told, i);
    told = i;
    // Back at least every stretch, to tell how far the scan has come.
    n = std::min(feed.wait(k), i + feedStretch);
    return k <= n;
  }

  // The value's opening bracket, after white space; false when it is no container.
  bool opens() {
    while (have(i + 1) && isSpace(b[i])) ++i;
    if (!have(i + 1) || (b[i] != '{' && b[i] != '[')) return false;
    s.first = i;
    s.open.push_back(static_cast<char>(b[i++]));
    return true;
  }

  // A bracket or comma outside strings at p.
  [[gnu::always_inline]] step structural(size_t p) {
    char c = static_cast<char>(b[p]);
    if (c == ',') {
      if (p < from || (take && !take(p))) return step::on;
      s.at = p + 1;
      return step::split;
    }
    if (c == '{' || c == '[') {
      if (s.open.size() + 2 >= depthLimit) return step::none;
      s.open.push_back(c);
      return step::on;
    }
    if (s.open.back() != (c == '}' ? '{' : '[')) return step::none;
    s.open.pop_back();
    // The value ended before the split.
    return s.open.empty() ? step::none : step::on;
  }

  // A block with no escapes: the quotes alone tell what lies inside a string, by the
  // parity of the quotes up to each byte, and only brackets and commas outside are
  // looked at.
  [[gnu::always_inline]] step plainBlock(size_t base, unsigned quotes, unsigned others) {
    unsigned inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    if (inString) inside = ~inside;
    if (__builtin_popcount(quotes) & 1) inString = !inString;
    for (unsigned marks = others & ~inside & 0xFFFF; marks; marks &= marks - 1) {
      step r = structural(base + static_cast<size_t>(__builtin_ctz(marks)));
      if (r != step::on) return r;
    }
    return step::on;
  }

  // A block with a backslash (or right after one), one mark at a time.
  [[gnu::always_inline]] step marked(size_t base, unsigned marks) {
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
      if (c == '\\') return step::none;  // a backslash outside a string
      step r = structural(p);
      if (r != step::on) return r;
    }
    return step::on;
  }

  // The marks of the body's last few bytes, from base to its end.
  unsigned lastMarks(size_t base) {
    unsigned marks = 0;
    for (; i < n; ++i) {
      unsigned char c = b[i];
      if (c == '"' || c == '\\' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') marks |= 1u << (i - base);
    }
    return marks;
  }

  // The next 16 bytes (or the body's last few).
  [[gnu::always_inline]] step block() {
    // Brackets: '[' and '{' are the same byte but for 0x20, as are ']' and '}'.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), comma = _mm_set1_epi8(','),
                  lower = _mm_set1_epi8(0x20), opening = _mm_set1_epi8('{'), closing = _mm_set1_epi8('}');
    const size_t base = i;
    if (!have(i + 16)) {
      if (!have(i + 1)) return step::none;
      return marked(base, lastMarks(base));
    }
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i folded = _mm_or_si128(x, lower);
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, quote)));
    unsigned backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, backslash)));
    // Commas only from `from` on; before it, only brackets count.
    __m128i wanted = _mm_or_si128(_mm_cmpeq_epi8(folded, opening), _mm_cmpeq_epi8(folded, closing));
    if (base + 16 > from) wanted = _mm_or_si128(wanted, _mm_cmpeq_epi8(x, comma));
    unsigned others = static_cast<unsigned>(_mm_movemask_epi8(wanted));
    i += 16;
    if (backslashes == 0 && skipTo <= base) return plainBlock(base, quotes, others);
    return marked(base, quotes | backslashes | others);
  }
};

}  // namespace

std::optional<valueSplit> findValueSplit(const char* text, size_t from, valueFeed& feed,
                                         const std::function<bool(size_t at)>& take) {
  splitScan scan{reinterpret_cast<const unsigned char*>(text), from, feed, take};
  if (!scan.opens()) return std::nullopt;
  for (;;) {
    step r = scan.block();
    if (r == step::split) return std::move(scan.s);
    if (r == step::none) return std::nullopt;
  }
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

}  // namespace core
