/*
 * Turns parsed JSON values into text and works on raw JSON text without building a tree. One
 * recursive writer serves both the compact and the indented form, and the strings it writes, keys
 * included, get the output escapes for <, >, &, U+2028 and U+2029. Member lookup comes in two
 * kinds, over raw text by skipping values and over parsed objects, with the same rule for names
 * and duplicates. A separate pass replaces broken Unicode in a text and copies the rest unchanged.
 * Including src.hpp compiles Boost.JSON's implementation here, so no other source file of the
 * program may include it.
 */
#include "core/jsonrules.h"

#include "core/text.h"

#include <boost/json/src.hpp>
#include <charconv>
#include <cmath>

namespace core {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
  // The three bytes must all be present before they are compared. Any other character led by 0xE2
  // falls through: its lead is copied alone, and the caller's next calls copy its remaining bytes.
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

// A negative indent means compact: no line breaks, and no space after a colon. Otherwise each
// element starts a line with indent * level spaces. The function calls itself for nested values,
// so the stack grows with their depth.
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
      // An empty container stays [] even when indenting, since both line breaks are inside this
      // test.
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
      // Stepping over the escaped character keeps \" from ending the string.
      if (s[i] == '\\') ++i;
      else if (s[i] == '"') return i + 1;
    }
    return i;
  }
  if (c == '{' || c == '[') {
    // Brackets are only counted, not matched by kind, which is enough because the text is already
    // valid.
    int depth = 0;
    for (; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        // Strings are skipped whole so that brackets inside them don't count. The minus one makes
        // up for the loop's own ++i.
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
  // JSON has no infinity or NaN.
  if (!std::isfinite(d)) return "null";
  char buf[64];
  double a = std::fabs(d);
  std::to_chars_result r;
  // Zero is excluded because it would otherwise pass the 1e-6 test and be written with an
  // exponent.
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
    // Values here are below 1e21 and, unless zero, at least 1e-6, so the fixed form fits the
    // buffer: 1e-06 becomes 0.000001.
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    s.assign(buf, r.ptr);
  }
  return s;
}

// The result is a view into s, so it lives only as long as that text. The text should already be
// valid, since values are skipped without being checked.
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
    // The search goes on after a hit, so the last of several matching members wins.
    if (sameNoCase(key, name)) found = s.substr(i, valueEnd - i);
    i = skipSpace(s, valueEnd);
    if (i < s.size() && s[i] == ',') i = skipSpace(s, i + 1);
  }
  return found;
}

// The last match wins, as in rawMember. The pointer is into o, and null means no match.
const json::value* findMember(const json::object& o, std::string_view name) {
  const json::value* hit = nullptr;
  for (auto& m : o)
    if (sameNoCase(m.key(), name)) hit = &m.value();
  return hit;
}

const json::value* jsonFields::find(std::string_view key) const { return findMember(object_, key); }

// These overloads leave out untouched when they return false.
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
  // An integer beyond 2^53 may be rounded here.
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
  // This length test also covers a position past the end, so callers may ask about the bytes after
  // an escape without checking first.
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
  // Only this escape is consumed, so whatever follows a lone surrogate is examined on its own.
  return 6;
}
}  // namespace

// Returns nothing when no repair was needed, so the caller can go on using its own text.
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
    // The table is indexed by sequence length: a three-byte form must give at least 0x800. The
    // test for invalidUnit comes first, so n isn't used as an index after a failed decode.
    if (cp == invalidUnit || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < smallest[n]) {
      // One replacement per byte, as the Word writer does with what reaches it.
      out += "\xEF\xBF\xBD";
      changed = true;
      // Moving one byte, not n, lets a valid character right after the bad byte survive.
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
