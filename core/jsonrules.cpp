#include "core/jsonrules.h"

#include "core/text.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace core {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Escapes one raw string character (or UTF-8 sequence start) for output.
// Returns how many input bytes were consumed.
size_t escapeOutputChar(std::string_view s, size_t i, std::string& out) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '<': out += "\\u003c"; return 1;
    case '>': out += "\\u003e"; return 1;
    case '&': out += "\\u0026"; return 1;
    default: break;
  }
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(s[i + 2]);
    if (d == 0xA8 || d == 0xA9) {
      out += d == 0xA8 ? "\\u2028" : "\\u2029";
      return 3;
    }
  }
  out += static_cast<char>(c);
  return 1;
}

void writeString(std::string_view s, std::string& out) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      out += "\\\"";
      ++i;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (c < 0x20) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        }
      }
      ++i;
      continue;
    }
    i += escapeOutputChar(s, i, out);
  }
  out += '"';
}

void writeValue(const json::value& v, std::string& out, int indent, int level) {
  auto newline = [&](int lvl) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * lvl), ' ');
  };
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: out += formatNumber(v.get_double()); break;
    case json::kind::string: writeString(v.get_string(), out); break;
    case json::kind::array: {
      auto& a = v.get_array();
      out += '[';
      if (!a.empty()) {
        bool first = true;
        for (auto& e : a) {
          if (!first) out += ',';
          first = false;
          newline(level + 1);
          writeValue(e, out, indent, level + 1);
        }
        newline(level);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      auto& o = v.get_object();
      out += '{';
      if (!o.empty()) {
        bool first = true;
        for (auto& m : o) {
          if (!first) out += ',';
          first = false;
          newline(level + 1);
          writeString(m.key(), out);
          out += indent < 0 ? ":" : ": ";
          writeValue(m.value(), out, indent, level + 1);
        }
        newline(level);
      }
      out += '}';
      break;
    }
  }
}

// End of the JSON value that starts at i in a text already known to be valid.
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  char c = s[i];
  if (c == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return i + 1;
    }
    return i;
  }
  if (c == '{' || c == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        i = skipValue(s, i) - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return i;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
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

std::string encodeJSON(const json::value& v) {
  std::string out;
  writeValue(v, out, -1, 0);
  return out;
}

std::string encodeIndented(const json::value& v) {
  std::string out;
  writeValue(v, out, 1, 0);
  return out;
}

std::string quoteJSON(std::string_view s) {
  std::string out;
  writeString(s, out);
  return out;
}

std::string formatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // A two-digit negative exponent loses its leading zero: 1e-07 becomes 1e-7.
    size_t e = s.find('e');
    if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 1] == '-' && s.size() - e == 4 && s[e + 2] == '0')
      s.erase(e + 2, 1);
    return s;
  }
  r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Shortest form may still choose an exponent for values like 1e+20; write them out.
  if (s.find('e') != std::string::npos) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    s.assign(buf, r.ptr);
  }
  return s;
}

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

std::optional<std::string_view> rawMember(std::string_view s, std::string_view name) {
  size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  i = skipSpace(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    size_t keyEnd = skipValue(s, i);
    std::string key;
    try {
      key = std::string(json::parse(s.substr(i, keyEnd - i)).as_string());
    } catch (...) { return std::nullopt; }
    i = skipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skipSpace(s, i + 1);
    size_t valueEnd = skipValue(s, i);
    if (sameNoCase(key, name)) found = s.substr(i, valueEnd - i);
    i = skipSpace(s, valueEnd);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return found;
}

const json::value* findMember(const json::object& o, std::string_view name) {
  const json::value* hit = nullptr;
  for (auto& m : o)
    if (sameNoCase(m.key(), name)) hit = &m.value();
  return hit;
}

const json::value* jsonFields::find(std::string_view key) const { return findMember(object_, key); }

bool assignJSON(const json::value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}

bool assignJSON(const json::value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

bool assignJSON(const json::value& v, double& out) {
  if (!v.is_number()) return false;
  out = v.to_number<double>();
  return true;
}

bool assignJSON(const json::value& v, json::value& out) {
  out = v;
  return true;
}

namespace {
// The UTF-16 unit of a \uXXXX escape at `at`, or -1 when none is there.
int hexUnitAt(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = at + 2; k < at + 6; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Copies the escape at i, a lone surrogate escape replaced; returns the bytes read.
size_t repairEscape(std::string_view s, size_t i, std::string& out, bool& changed) {
  int u = hexUnitAt(s, i);
  if (u < 0) {
    // Any other escape: its two characters stay as they are.
    size_t n = std::min<size_t>(2, s.size() - i);
    out.append(s.substr(i, n));
    return 2;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    int next = hexUnitAt(s, i + 6);
    if (next >= 0xDC00 && next <= 0xDFFF) {
      out.append(s.substr(i, 12));
      return 12;
    }
  }
  if (u >= 0xD800 && u <= 0xDFFF) {
    out += "\\ufffd";
    changed = true;
  } else {
    out.append(s.substr(i, 6));
  }
  return 6;
}
}  // namespace

std::optional<std::string> repairedUnicode(std::string_view s) {
  std::string out;
  bool changed = false;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\\') {
      i += repairEscape(s, i, out, changed);
      continue;
    }
    char32_t cp;
    size_t n = codePointAt(s, i, cp);
    // Surrogates, overlong forms and values past U+10FFFF are no UTF-8 either.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp == invalidUnit || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < smallest[n]) {
      // One replacement per byte, as the Word writer does with what reaches it.
      out += "\xEF\xBF\xBD";
      changed = true;
      i += 1;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace core
