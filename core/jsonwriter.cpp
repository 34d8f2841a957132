#include "core/jsonwriter.h"

#include <array>
#include <charconv>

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
}  // namespace

void appendQuotedJSON(std::string& out, std::string_view s) {
  // Most texts need no escape and go in as they are: the bytes are looked up
  // without a branch, so the loop runs over many bytes at once.
  unsigned special = 0;
  for (char c : s) special |= specialBytes[static_cast<unsigned char>(c)];
  if (special) {
    out += quoteJSON(s);
    return;
  }
  out += '"';
  out += s;
  out += '"';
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

jsonWriter& jsonWriter::raw(std::string_view json) {
  element();
  out_ += json;
  return *this;
}

}  // namespace core
