// Walking a JSON text without building a tree: the extent of its first value, the
// check that it holds one value, and its compact form; and the parse into a tree
// with the program's limits.
#include "core/jsonrules.h"

#include <boost/json/basic_parser_impl.hpp>
#include <array>
#include <cstring>

namespace core {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

json::parse_options parseOptions() {
  json::parse_options o;
  o.max_depth = 10000;
  return o;
}

// Walks a JSON text without building anything: the parser checks every token and
// this handler accepts each one. The size limits are those of the tree parser's
// own handler, so both agree on what is valid.
struct walkOnly {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};
using walkParser = json::basic_parser<walkOnly>;

// What the compactor does with a byte inside a string: copy it, or stop the run
// to end the string, copy an escape as sent, or write an output escape.
enum : unsigned char { plainByte = 0, stopByte = 1 };
constexpr auto stringStops = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {'"', '\\', '<', '>', '&', '\xE2'}) t[c] = stopByte;
  return t;
}();
constexpr auto tokenStops = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '"'}) t[c] = stopByte;
  return t;
}();

// Compaction at the token level over text already known to be valid: white space
// between tokens goes, everything else is copied as written (number text, escapes
// as sent), and <, >, &, U+2028 and U+2029 inside strings get the output escapes.
// The output keeps the escapes that were sent, so it is made from the text itself
// rather than from the parser's (unescaped) string events. It writes straight into
// the output's buffer, a stretch at a time, with room for the worst case of that
// stretch (six bytes out for one in).
struct compactor {
  std::string_view s;
  std::string& out;
  size_t i = 0;
  bool inString = false;

  static constexpr size_t worst = 6;
  static constexpr size_t stretch = 64 * 1024;

  size_t at() const { return i; }

  // Writes the text up to `end` (a step may read up to two bytes past it).
  void runTo(size_t end) {
    while (i < end) {
      size_t len = std::min(end - i, stretch);
      size_t room = out.capacity() - out.size();
      if (room < worst * len + 16) {
        // Rather a shorter stretch than a bigger buffer, while the buffer has room.
        if (room >= worst * 4096 + 16) len = (room - 16) / worst;
        else out.reserve(out.size() + worst * len + 16 + (s.size() - i));
      }
      size_t from = out.size();
      out.resize_and_overwrite(from + worst * len + 16,
                               [&](char* p, size_t) { return static_cast<size_t>(write(p + from, i + len) - p); });
    }
  }

  typedef unsigned char bytes16 __attribute__((vector_size(16)));

  // Copies the bytes from i on up to the first one that needs a look (a stop),
  // sixteen at a time: each block is stored whole (one store; the buffer has room
  // past w), and w and i move on by the bytes before the stop. Ends at a stop or
  // fewer than sixteen bytes before `stop`.
  template <bool inside>
  void copyPlain(char*& w, size_t stop) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s.data());
    while (stop - i >= 16) {
      bytes16 x;
      std::memcpy(&x, b + i, 16);
      bytes16 hit = inside ? ((x == '"') | (x == '\\') | (x == '<') | (x == '>') | (x == '&') | (x == 0xE2))
                           : ((x == '"') | (x == ' ') | (x == '\n') | (x == '\r') | (x == '\t'));
      std::memcpy(w, &x, 16);
      std::uint64_t half[2];
      std::memcpy(half, &hit, 16);
      if (half[0] | half[1]) {
        size_t k = half[0] ? static_cast<size_t>(__builtin_ctzll(half[0])) / 8
                           : 8 + static_cast<size_t>(__builtin_ctzll(half[1])) / 8;
        w += k;
        i += k;
        return;
      }
      w += 16;
      i += 16;
    }
  }

  char* write(char* w, size_t stop) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    while (i < stop) {
      if (!inString) {
        copyPlain<false>(w, stop);
        if (i >= stop) break;
        unsigned char c = b[i++];
        if (!tokenStops[c]) {
          *w++ = static_cast<char>(c);
        } else if (c == '"') {
          *w++ = '"';
          inString = true;
        }
        continue;
      }
      copyPlain<true>(w, stop);
      if (i >= stop) break;
      unsigned char c = b[i];
      if (!stringStops[c]) {
        *w++ = static_cast<char>(c);
        ++i;
      } else if (c == '"') {
        *w++ = '"';
        inString = false;
        ++i;
      } else if (c == '\\') {
        *w++ = '\\';
        if (i + 1 < n) *w++ = s[i + 1];
        i += i + 1 < n ? 2 : 1;
      } else if (c == '<' || c == '>' || c == '&') {
        std::memcpy(w, c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026", 6);
        w += 6;
        ++i;
      } else if (i + 2 < n && b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9)) {
        std::memcpy(w, b[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        w += 6;
        i += 3;
      } else {
        *w++ = static_cast<char>(c);  // 0xE2 starting another character
        ++i;
      }
    }
    return w;
  }
};

}  // namespace

std::optional<std::string_view> firstValueText(std::string_view body) {
  if (auto fast = firstValueFast(body)) return fast;
  return firstValueWalk(body);
}

std::optional<std::string_view> firstValueWalk(std::string_view body) {
  walkParser p(parseOptions());
  json::error_code ec;
  // Stops after the first complete value; the count includes the white space after it.
  size_t n = p.write_some(false, body.data(), body.size(), ec);
  if (ec) return std::nullopt;
  return trim(body.substr(0, n));
}

std::optional<std::string_view> wholeJSONValue(std::string_view text) {
  auto raw = firstValueText(text);
  if (!raw) return std::nullopt;
  for (char c : text.substr(static_cast<size_t>(raw->data() - text.data()) + raw->size()))
    if (!isSpace(c)) return std::nullopt;
  return raw;
}

bool appendCompactJSON(std::string& out, std::string_view text) {
  // The fast pass takes what it is sure of (a page's stored data, as a rule); the
  // parser decides the rest.
  return appendCompactFast(out, text) || appendCompactWalk(out, text);
}

bool appendCompactWalk(std::string& out, std::string_view text) {
  const size_t start = out.size();
  // Room for the text as it is and some escapes; whitespace dropped leaves more.
  out.reserve(start + text.size() + text.size() / 8 + 16);
  walkParser p(parseOptions());
  compactor c{text, out};
  json::error_code ec;
  // The parser checks a piece, then the compactor writes that piece while it is
  // still in the cache: one walk over the text, and no output kept when it fails.
  constexpr size_t piece = 256 * 1024;
  for (size_t at = 0; at < text.size();) {
    size_t n = std::min(piece, text.size() - at);
    size_t used = p.write_some(true, text.data() + at, n, ec);
    if (ec || used < n) break;  // invalid, or something after the first value
    at += n;
    c.runTo(at);
  }
  if (!ec && c.at() >= text.size()) p.write_some(false, nullptr, 0, ec);
  if (ec || !p.done() || c.at() < text.size()) {
    out.resize(start);
    return false;
  }
  return true;
}

std::optional<json::value> parseFirstValue(std::string_view body) {
  json::parser p(json::storage_ptr(), parseOptions());
  json::error_code ec;
  p.write_some(body.data(), body.size(), ec);
  if (ec) return std::nullopt;
  return p.release();
}

std::string compactJSONText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  compactor c{s, out};
  c.runTo(s.size());
  return out;
}

}  // namespace core
