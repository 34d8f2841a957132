// The fast JSON check's record, inside core/ only: the text, the output, the bounds and
// the hand-over between the two parts of a body checked on two threads. Its string
// kernels are in core/fastchars.h, its structural check in core/jsonfast.cpp.
#pragma once
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/jsonrules.h"

namespace core::fastjson {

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

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// `emit`: write the compact form as well, or only check (and find the first value's end).
// `following`: the text is a body still arriving (valueFeed): the pass waits for bytes
// that are not in yet instead of taking them for the end. Every bound is asked through
// have(), which for a whole text is the plain comparison with its length.
template <bool emit, bool following = false>
struct fastPass {
  using levels = std::array<char, depthLimit>;  // '{' or '[' for each open level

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
  outcome handOver(const levels& open, int depth) {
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
    while (have(i + 1) && isSpace(b[i])) ++i;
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

  // Strings (core/fastchars.h).
  outcome string();
  outcome stringChar(bool& closed);
  outcome escapeSequence();
  outcome multiByte(unsigned char c);

  // Values and containers (core/jsonfast.cpp).
  outcome run(bool whole, size_t& first, size_t& last);
  outcome number();
  outcome literal(std::string_view word);
  void resume(levels& open, int& depth, size_t& first);
  bool enter(levels& open, int& depth);
  bool closes(const levels& open, int& depth);
  outcome member();
  outcome ends(bool whole, size_t& last);
};

}  // namespace core::fastjson
