// The fast pass over a stored JSON text: checks it and writes its compact form in the
// same pass, sixteen bytes at a time through runs of ASCII and of two-byte characters
// (Hebrew text is both). It accepts a strict part of what Boost.JSON's parser accepts
// and answers "not sure" for everything else (a lone surrogate escape, an exponent of
// many digits, nesting at the parser's limit, anything invalid), so that the parser
// decides those; what it accepts, the parser accepts too, with the same compact form
// (tests/unit/jsonrules_test.cpp and fuzz/fastjson.cpp hold it to that).
// This file holds its structural check (values, containers, numbers, literals) and its
// entry points; the string kernels are in core/fastchars.h, the scan that splits a body
// in two in core/jsonsplit.cpp.
#include <optional>

#include "core/fastchars.h"
#include "core/jsonrules.h"

namespace core {

namespace fastjson {

template <bool emit, bool following>
inline outcome fastPass<emit, following>::number() {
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

template <bool emit, bool following>
inline outcome fastPass<emit, following>::literal(std::string_view word) {
  if (!have(i + word.size()) || std::memcmp(b + i, word.data(), word.size()) != 0) return outcome::unsure;
  putn(word.data(), word.size());
  i += word.size();
  return outcome::done;
}

// The second part: where the scan found the split, in the state it found there.
template <bool emit, bool following>
[[gnu::always_inline]] inline void fastPass<emit, following>::resume(levels& open, int& depth, size_t& first) {
  depth = static_cast<int>(resumeAt->open.size());
  std::copy(resumeAt->open.begin(), resumeAt->open.end(), open.begin());
  first = resumeAt->first;
  i = start = passedTo = resumeAt->at;
}

// Opens the container at i; false at the parser's depth limit.
template <bool emit, bool following>
[[gnu::always_inline]] inline bool fastPass<emit, following>::enter(levels& open, int& depth) {
  if (depth + 1 >= depthLimit) return false;
  open[static_cast<size_t>(depth++)] = static_cast<char>(b[i]);
  put(static_cast<char>(b[i++]));
  skipSpace();
  return true;
}

// Closes the innermost container when the byte at i (which must be in) closes it.
template <bool emit, bool following>
[[gnu::always_inline]] inline bool fastPass<emit, following>::closes(const levels& open, int& depth) {
  if (b[i] != (open[static_cast<size_t>(depth - 1)] == '{' ? '}' : ']')) return false;
  put(static_cast<char>(b[i++]));
  --depth;
  return true;
}

// A member's key and its colon; its value comes next.
template <bool emit, bool following>
[[gnu::always_inline]] inline outcome fastPass<emit, following>::member() {
  skipSpace();
  if (!have(i + 1) || b[i] != '"') return outcome::unsure;
  outcome r = string();
  if (r != outcome::done) return r;
  skipSpace();
  if (!have(i + 1) || b[i] != ':') return outcome::unsure;
  put(':');
  ++i;
  return outcome::done;
}

// The outermost value ended at i: `whole` wants only white space after it; otherwise
// it must end at white space or at the end.
template <bool emit, bool following>
[[gnu::always_inline]] inline outcome fastPass<emit, following>::ends(bool whole, size_t& last) {
  last = i;
  if (!whole) return !have(i + 1) || isSpace(b[i]) ? outcome::done : outcome::unsure;
  skipSpace();
  return !have(i + 1) ? outcome::done : outcome::unsure;
}

// `whole`: the text must be exactly one value with white space around it; otherwise
// the value that starts it, which must end at white space or at the end (anything
// else right after it is left to the parser). `first` and `last` receive its extent.
// White space around and between tokens is dropped.
template <bool emit, bool following>
inline outcome fastPass<emit, following>::run(bool whole, size_t& first, size_t& last) {
  levels open;
  int depth = 0;
  outcome r;
  if constexpr (following) {
    if (resumeAt) {
      resume(open, depth, first);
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
      if (!enter(open, depth)) return outcome::unsure;
      if (have(i + 1) && closes(open, depth)) goto after;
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
  if (depth == 0) return ends(whole, last);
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
  if (closes(open, depth)) goto after;
  return outcome::unsure;
key:
  r = member();
  if (r != outcome::done) return r;
  goto value;
}

namespace {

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

}  // namespace fastjson

using fastjson::fastPass;
using fastjson::outcome;

bool appendCompactFast(std::string& out, std::string_view text) {
  // Room for the text as it is and some escapes; the rare text with more escapes than
  // that is done again with room counted for every one that it can hold.
  outcome r = fastjson::attempt(out, text, text.size() + text.size() / 8 + fastjson::slack);
  if (r == outcome::noRoom) {
    size_t marks = 0;
    for (unsigned char c : text) marks += c == '<' || c == '>' || c == '&' || c == 0xE2;
    r = fastjson::attempt(out, text, text.size() + 5 * marks + fastjson::slack);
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

std::optional<size_t> firstValueFrom(const char* body, const valueSplit& split, valueFeed& feed) {
  fastPass<false, true> f{reinterpret_cast<const unsigned char*>(body), 0, nullptr, nullptr};
  f.feed = &feed;
  f.resumeAt = &split;
  size_t first = 0, last = 0;
  if (f.run(false, first, last) != outcome::done) return std::nullopt;
  if (last > f.passedTo) feed.passed(f.passedTo, last);
  return last;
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
