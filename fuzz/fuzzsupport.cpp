/*
 * Turns raw fuzz input into test pieces and judges finished output by reading it back strictly,
 * reporting what it finds as a bool, a length or a message, while failed is the one that ends the
 * process. The text checks rest on nextCodePoint, which narrows what core::codePointAt accepts and
 * moves the index only on success; xmlProblem adds the XML character and entity rules to it.
 * readZip walks an archive from its end record through the directory to the packed data. These
 * readers keep no state between calls, and the views from pieces point into the caller's bytes,
 * which must outlive them.
 */
#include "fuzzsupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <zlib.h>

#include "core/appinfo.h"
#include "core/text.h"

namespace fuzz {

void initProcess() {
  core::initProcessValues();
  core::attachResources();
}

void failed(const char* what, std::string_view detail, const char* file, int line) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED at %s:%d: %s\n", file, line, what);
  // The view need not end in a zero byte, so the length is passed as the precision; it is capped
  // at 2000 to keep the report short.
  if (!detail.empty())
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(std::min<size_t>(detail.size(), 2000)), detail.data());
  std::abort();
}

std::vector<std::string_view> pieces(const std::uint8_t* data, size_t size, size_t count) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  // Stops one short of count so that the last piece keeps any further zero bytes: "a\0b\0c\0d"
  // with count 3 gives "a", "b" and "c\0d". Missing pieces are filled with empty views, so for a
  // count of one or more the caller can index up to count - 1 without checking.
  while (out.size() + 1 < count) {
    size_t zero = all.find('\0');
    if (zero == std::string_view::npos) break;
    out.push_back(all.substr(0, zero));
    all.remove_prefix(zero + 1);
  }
  out.push_back(all);
  while (out.size() < count) out.emplace_back();
  return out;
}

namespace {
// The code point of the well-formed UTF-8 sequence at s[i], or nothing.
bool nextCodePoint(std::string_view s, size_t& i, char32_t& cp) {
  size_t n = core::codePointAt(s, i, cp);
  // Indexed by sequence length: the least value that needs that many bytes. C0 AF would spell 0x2F
  // in two bytes, below 0x80, and is refused as overlong.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp == core::invalidUnit || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < smallest[n]) return false;
  i += n;
  return true;
}

bool xmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// ASCII only, which is narrower than XML's own name rules: an element or attribute name with other
// letters is reported as a problem.
bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An entity reference at s[i] == '&'; moves past it.
bool entity(std::string_view s, size_t& i) {
  size_t semi = s.find(';', i);
  if (semi == std::string_view::npos || semi - i > 12) return false;
  std::string_view e = s.substr(i + 1, semi - i - 1);
  i = semi + 1;
  if (e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos") return true;
  if (e.size() < 2 || e[0] != '#') return false;
  bool hexForm = e[1] == 'x';
  std::string_view digits = e.substr(hexForm ? 2 : 1);
  if (digits.empty()) return false;
  char32_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'              ? c - '0'
            : hexForm && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hexForm && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
    if (d < 0) return false;
    v = v * (hexForm ? 16 : 10) + static_cast<char32_t>(d);
    // Tested after each digit so that v cannot wrap: at most 0x10FFFF going in, the next step
    // stays below 2^32. Without it a long number could wrap round to an allowed character.
    if (v > 0x10FFFF) return false;
  }
  // A reference must name a character XML allows, so "&#0;" fails just as the raw byte would.
  return xmlChar(v);
}
}  // namespace

size_t strictCodePoint(std::string_view s, size_t i, char32_t& cp) {
  size_t at = i;
  return nextCodePoint(s, at, cp) ? at - i : 0;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    if (!nextCodePoint(s, i, cp)) return false;
  }
  return true;
}

std::string xmlProblem(std::string_view s) {
  auto at = [&](size_t i) { return "at byte " + std::to_string(i); };
  size_t i = 0;
  if (s.starts_with("<?xml")) {
    size_t end = s.find("?>");
    if (end == std::string_view::npos) return "unclosed declaration";
    i = end + 2;
  }
  std::vector<std::string_view> open;
  bool rootSeen = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == '<') {
      // XML allows these, but here they count as problems; the declaration at the very start has
      // already been skipped.
      if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) return "comment, CDATA or instruction " + at(i);
      bool closing = i + 1 < s.size() && s[i + 1] == '/';
      size_t n = i + (closing ? 2 : 1);
      if (n >= s.size() || !nameStart(s[n])) return "bad element name " + at(i);
      size_t nameEnd = n;
      while (nameEnd < s.size() && nameChar(s[nameEnd])) ++nameEnd;
      std::string_view name = s.substr(n, nameEnd - n);
      size_t k = nameEnd;
      if (closing) {
        while (k < s.size() && space(s[k])) ++k;
        if (k >= s.size() || s[k] != '>') return "bad closing tag " + at(i);
        if (open.empty() || open.back() != name) return "closing tag " + std::string(name) + " does not match " + at(i);
        open.pop_back();
        i = k + 1;
        continue;
      }
      if (open.empty() && rootSeen) return "second root element " + at(i);
      rootSeen = true;
      std::set<std::string_view> attrs;
      for (;;) {
        bool gap = false;
        while (k < s.size() && space(s[k])) ++k, gap = true;
        if (k >= s.size()) return "unclosed tag " + at(i);
        // Leaves k on the ">" or the "/", which the code after the loop reads to tell an open
        // element from an empty one.
        if (s[k] == '>' || (s[k] == '/' && k + 1 < s.size() && s[k + 1] == '>')) break;
        // The gap makes white space compulsory before each attribute, so a="1"b="2" is refused at
        // the b.
        if (!gap || !nameStart(s[k])) return "bad attribute " + at(k);
        size_t a = k;
        while (k < s.size() && nameChar(s[k])) ++k;
        std::string_view attr = s.substr(a, k - a);
        if (!attrs.insert(attr).second) return "attribute twice " + at(a);
        if (k >= s.size() || s[k] != '=') return "attribute without = " + at(k);
        ++k;
        if (k >= s.size() || (s[k] != '"' && s[k] != '\'')) return "unquoted attribute " + at(k);
        char q = s[k++];
        while (k < s.size() && s[k] != q) {
          if (s[k] == '<') return "< in attribute " + at(k);
          if (s[k] == '&') {
            if (!entity(s, k)) return "bad entity in attribute " + at(k);
            continue;
          }
          char32_t cp;
          if (!nextCodePoint(s, k, cp) || !xmlChar(cp)) return "not an XML character in attribute " + at(k);
        }
        if (k >= s.size()) return "unclosed attribute " + at(a);
        ++k;
      }
      // An empty element is never pushed, as no closing tag will come for it. As the root, "<a/>"
      // still sets rootSeen, so a second root after it is caught.
      if (s[k] == '/') {
        i = k + 2;
      } else {
        open.push_back(name);
        i = k + 1;
      }
      continue;
    }
    if (open.empty() && !space(c)) return "text outside the root " + at(i);
    if (c == '&') {
      if (!entity(s, i)) return "bad entity " + at(i);
      continue;
    }
    if (c == '>' && i >= 2 && s[i - 1] == ']' && s[i - 2] == ']') return "]]> in text " + at(i);
    char32_t cp;
    // Kept because nextCodePoint moves i past a character that decodes but that xmlChar then
    // refuses; the message should name where it began.
    size_t from = i;
    if (!nextCodePoint(s, i, cp) || !xmlChar(cp)) return "not an XML character " + at(from);
  }
  if (!open.empty()) return "unclosed element " + std::string(open.back());
  if (!rootSeen) return "no root element";
  return "";
}

namespace {
std::uint32_t get16(const std::string& z, size_t at) {
  if (at + 2 > z.size()) return 0xFFFFFFFF;
  return static_cast<unsigned char>(z[at]) | static_cast<unsigned char>(z[at + 1]) << 8;
}
// Little-endian, low half first: the bytes 50 4B 05 06 give 0x4B50 and 0x0605, together
// 0x06054B50. Past the end both readers return all ones, which matches none of the signatures
// tested below.
std::uint32_t get32(const std::string& z, size_t at) {
  if (at + 4 > z.size()) return 0xFFFFFFFF;
  return get16(z, at) | get16(z, at + 2) << 16;
}
}  // namespace

std::vector<zipItem> readZip(const std::string& z, std::string& problem) {
  std::vector<zipItem> out;
  // Failure drops the entries read so far. An archive with no entries also gives an empty list, so
  // callers must look at problem, not at the list.
  auto fail = [&](std::string why) {
    problem = std::move(why);
    return std::vector<zipItem>{};
  };
  if (z.size() < 22) return fail("too short");
  // The end record is expected in the last 22 bytes; there is no search backwards past an archive
  // comment.
  size_t end = z.size() - 22;
  if (get32(z, end) != 0x06054b50) return fail("no end record");
  std::uint32_t count = get16(z, end + 10), dirSize = get32(z, end + 12), dirStart = get32(z, end + 16);
  if (static_cast<size_t>(dirStart) + dirSize != end) return fail("directory not before the end record");
  size_t at = dirStart, next = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > end || get32(z, at) != 0x02014b50) return fail("bad central header");
    std::uint32_t crc = get32(z, at + 16), csize = get32(z, at + 20), usize = get32(z, at + 24);
    std::uint32_t nameLen = get16(z, at + 28), skip = get16(z, at + 30) + get16(z, at + 32);
    std::uint32_t offset = get32(z, at + 42);
    zipItem e;
    e.name = z.substr(at + 46, nameLen);
    at += 46 + nameLen + skip;
    // Entries must lie back to back from byte 0 in directory order, so gaps, overlaps and leading
    // bytes are all refused.
    if (offset != next || get32(z, offset) != 0x04034b50) return fail(e.name + ": bad local header");
    if (get32(z, offset + 14) != crc || get32(z, offset + 18) != csize || get32(z, offset + 22) != usize)
      return fail(e.name + ": local header differs");
    // The local header is 30 fixed bytes, then its name and extra field: with a 5-byte name and no
    // extra, data starts at offset + 35.
    size_t dataAt = offset + 30 + get16(z, offset + 26) + get16(z, offset + 28);
    if (dataAt + csize > dirStart) return fail(e.name + ": data past the directory");
    e.data.resize(usize);
    z_stream st{};
    // Negative window bits select raw deflate, without the zlib header and trailer, as ZIP holds
    // it.
    if (inflateInit2(&st, -MAX_WBITS) != Z_OK) return fail("inflateInit2");
    st.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data() + dataAt));
    st.avail_in = csize;
    st.next_out = reinterpret_cast<Bytef*>(e.data.data());
    st.avail_out = usize;
    int rc = inflate(&st, Z_FINISH);
    // The buffer is exactly the declared size, so all three must hold: the stream ended, no packed
    // byte is left over and the buffer is full.
    bool whole = rc == Z_STREAM_END && st.avail_in == 0 && st.avail_out == 0;
    inflateEnd(&st);
    if (!whole) return fail(e.name + ": does not inflate to its size");
    if (crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())) != crc)
      return fail(e.name + ": CRC-32 differs");
    next = dataAt + csize;
    out.push_back(std::move(e));
  }
  // The last data must reach the directory and the headers must fill it exactly, which also
  // catches a name length running past the end.
  if (next != dirStart || at != end) return fail("directory sizes differ");
  problem.clear();
  return out;
}

bool sameJSON(const core::json::value& a, const core::json::value& b) {
  if (a.is_double() && b.is_double() && std::isnan(a.get_double()) && std::isnan(b.get_double())) return true;
  // The output form has no infinity: a number past the double range is written as null.
  if (a.is_double() && !std::isfinite(a.get_double())) return b.is_null() || b == a;
  if (b.is_double() && !std::isfinite(b.get_double())) return a.is_null() || a == b;
  if (a.is_number() && b.is_number()) {
    if (!a.is_double() && !b.is_double()) return a == b;
    double x = a.to_number<double>(), y = b.to_number<double>();
    // The slack is relative: around 1000000 it is 0.000001, while 0 matches only 0. An integer and
    // a double meet here too, so 1 equals 1.0.
    return x == y || std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
  }
  // Comes after the numbers, whose kinds may differ for equal values.
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    auto &p = a.get_array(), &q = b.get_array();
    if (p.size() != q.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (!sameJSON(p[i], q[i])) return false;
    return true;
  }
  if (a.is_object()) {
    auto &p = a.get_object(), &q = b.get_object();
    if (p.size() != q.size()) return false;
    // Members are compared in stored order, so the same keys in another order count as different.
    // The equal sizes checked above let j run without its own end test.
    auto i = p.begin(), j = q.begin();
    for (; i != p.end(); ++i, ++j)
      if (i->key() != j->key() || !sameJSON(i->value(), j->value())) return false;
    return true;
  }
  return a == b;
}

}  // namespace fuzz
