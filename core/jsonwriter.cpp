#include "core/jsonwriter.h"

#include <charconv>

#include "core/jsonrules.h"

namespace core {

void appendQuotedJSON(std::string& out, std::string_view s) {
  // Most texts need no escape and go in as they are: bytes that do are tested
  // without branches, so the loop runs over many bytes at once. 0xE2 may start
  // U+2028 or U+2029.
  unsigned special = 0;
  for (char c : s) {
    unsigned char ch = static_cast<unsigned char>(c);
    special |= (ch < 0x20) | (ch == '"') | (ch == '\\') | (ch == '<') | (ch == '>') | (ch == '&') | (ch == 0xE2);
  }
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
