#include "core/jsonwriter.h"

#include <emmintrin.h>

#include <array>
#include <charconv>
#include <cstring>

#include "core/jsonrules.h"

namespace core {

namespace {
// Bytes that need an escape in the output form, or may start U+2028 or U+2029 (0xE2).
constexpr std::array<unsigned char, 256> specialBytes = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = 1;
  t[0xE2] = 1;
  return t;
}();

// Whether the sixteen bytes at p hold one of specialBytes.
bool blockHasSpecial(const unsigned char* p) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lt = _mm_set1_epi8('<'),
                gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'), e2 = _mm_set1_epi8(static_cast<char>(0xE2)),
                control = _mm_set1_epi8(0x1F);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt)));
  // x <= 0x1F, unsigned: the larger of x and 0x1F is 0x1F.
  marks = _mm_or_si128(marks, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, e2)),
                                           _mm_cmpeq_epi8(_mm_max_epu8(x, control), control)));
  return _mm_movemask_epi8(marks) != 0;
}

// Whether any byte of the text is one of specialBytes: sixteen bytes at a time (the
// last block overlapping the one before it), a short text through the table. An
// answer of a few MiB is mostly such escape-free texts.
bool hasSpecial(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  if (n < 16) {
    unsigned special = 0;
    for (size_t i = 0; i < n; ++i) special |= specialBytes[b[i]];
    return special != 0;
  }
  for (size_t i = 0; i + 16 <= n; i += 16)
    if (blockHasSpecial(b + i)) return true;
  return blockHasSpecial(b + n - 16);
}
}  // namespace

void appendQuotedJSON(std::string& out, std::string_view s) {
  // Most texts need no escape and go in as they are, quotes and all in one append.
  if (hasSpecial(s)) {
    out += quoteJSON(s);
    return;
  }
  size_t at = out.size(), end = at + s.size() + 2;
  // The size is taken from here, not from the callback's argument: GCC 12 hands it
  // the new capacity there when the string grows.
  out.resize_and_overwrite(end, [&](char* p, size_t) {
    p[at] = '"';
    if (!s.empty()) std::memcpy(p + at + 1, s.data(), s.size());  // an empty view may hold no pointer
    p[end - 1] = '"';
    return end;
  });
}

void jsonWriter::newline(int level) {
  out_ += '\n';
  out_.append(static_cast<size_t>(level), ' ');
}

void jsonWriter::element() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ == 0) return;
  std::uint64_t bit = std::uint64_t{1} << (depth_ - 1);
  if (started_ & bit) out_ += ',';
  started_ |= bit;
  if (indented_) newline(depth_);
}

jsonWriter& jsonWriter::open(char c) {
  element();
  out_ += c;
  ++depth_;
  started_ &= ~(std::uint64_t{1} << (depth_ - 1));
  return *this;
}

jsonWriter& jsonWriter::close(char c) {
  std::uint64_t bit = std::uint64_t{1} << (depth_ - 1);
  --depth_;
  if (indented_ && (started_ & bit)) newline(depth_);
  out_ += c;
  return *this;
}

jsonWriter& jsonWriter::key(std::string_view name) {
  element();
  appendQuotedJSON(out_, name);
  out_ += indented_ ? ": " : ":";
  afterKey_ = true;
  return *this;
}

jsonWriter& jsonWriter::text(std::string_view s) {
  element();
  appendQuotedJSON(out_, s);
  return *this;
}

jsonWriter& jsonWriter::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
  return *this;
}

jsonWriter& jsonWriter::number(std::int64_t n) {
  element();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}

jsonWriter& jsonWriter::null() {
  element();
  out_ += "null";
  return *this;
}

std::string& jsonWriter::valueOut() {
  element();
  return out_;
}

jsonWriter& jsonWriter::raw(std::string_view json) {
  element();
  out_ += json;
  return *this;
}

}  // namespace core
