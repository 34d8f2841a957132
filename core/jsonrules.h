// The program's JSON rules in one place: Boost.JSON parses and builds; this adds
// the output form (escapes, order, indentation), the extent and raw text of
// values as sent, compaction that keeps number text, and record decoding that
// matches member names without regard to case.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json.hpp>

namespace core {

namespace json = boost::json;

// Compact form: no whitespace; <, >, &, U+2028 and U+2029 escaped inside strings;
// object members in the order they were built. No line end.
std::string encodeJSON(const json::value& v);
// One space of indentation per level, ": " after names, no line end after the last brace.
std::string encodeIndented(const json::value& v);
// A string in quotes with the escapes above.
std::string quoteJSON(std::string_view s);
// A number the way the program writes them (shortest form; exponent only for
// very large or very small magnitudes).
std::string formatNumber(double d);

// The raw text of the first JSON value of a body, without surrounding white space;
// nothing when the body does not start with a complete, valid value.
// Whatever follows the first value is not read.
std::optional<std::string_view> firstValueText(std::string_view body);
// The value of a text that holds exactly one JSON value, white space aside.
std::optional<std::string_view> wholeJSONValue(std::string_view text);
// Parses the first value of a body.
std::optional<json::value> parseFirstValue(std::string_view body);
// Drops white space between tokens of a valid JSON text and applies the output
// escapes inside strings; number text stays exactly as written.
std::string compactJSONText(std::string_view validJSON);
// When `text` holds exactly one JSON value (white space aside), appends its compact
// form (as compactJSONText gives it) to `out` and returns true; otherwise leaves
// `out` as it was. Checks and compacts in one walk, with no tree and no copy of
// the text, for documents of tens of MiB.
bool appendCompactJSON(std::string& out, std::string_view text);
// The two ways that appendCompactJSON tries, in this order, with its answer and its
// output each. The fast pass checks and compacts in one pass, blocks of sixteen bytes
// at a time, and accepts only what it is sure the parser accepts: false (nothing
// appended) means "not sure", not "invalid". The walk is Boost.JSON's parser with the
// compactor, and decides everything.
bool appendCompactFast(std::string& out, std::string_view text);
bool appendCompactWalk(std::string& out, std::string_view text);
// The fast pass as a check alone: true when it is sure that the text is exactly one
// valid JSON value, white space aside, with valid UTF-8 in its strings (a parser may
// then skip its own UTF-8 check); false means "not sure", not "invalid".
bool wholeJSONFast(std::string_view text);
// The same two ways for firstValueText: the fast check (nothing: not sure) and the walk.
std::optional<std::string_view> firstValueFast(std::string_view body);
std::optional<std::string_view> firstValueWalk(std::string_view body);
// Where a second thread may take over the fast check of a body: just after a comma
// inside the first value and outside its strings, with the containers open there.
struct valueSplit {
  size_t first = 0;  // where the value begins
  size_t at = 0;     // the byte after the comma
  std::string open;  // '{' or '[' for each container open there, outermost first
};
// A body that is still arriving, as the fast check follows it: `wait` returns once
// the body holds at least k bytes or is complete, with the number it holds;
// `passed` is told of each stretch [from, to) of the first value that the check has
// read (in order, together the value from its first byte), while it is still warm.
// For the first part of a check in two parts, `split` gives the split once the scan
// for it (on another thread) has found it, and nothing before that or when there is
// none; until it is known, `wait` counts no byte that the scan has not looked at yet,
// so that the check never reads past a split it does not know of. The check stops
// at the split.
struct valueFeed {
  std::function<size_t(size_t k)> wait;
  std::function<void(size_t from, size_t to)> passed;
  std::function<const valueSplit*()> split;
};
// What the fast check of firstValueFast found over such a body: the first value's
// extent [first, last); or, when it stopped at a split in exactly the state that the
// split was found in (the same containers open, right after the same comma),
// handedOver with `last` at the split. Nothing when it is not sure (the whole body
// then goes to firstValueText once it is in).
struct followedPart {
  size_t first = 0, last = 0;
  bool handedOver = false;
};
std::optional<followedPart> firstValueFollowing(const char* body, valueFeed& feed);
// The cheap scan for a split (quotes, backslashes and brackets only; strings are not
// checked): the first comma inside the first value at or after `from` that `take`
// (when set) accepts, asked with the comma's place. Nothing when the value is not an
// object or an array, or ends (or the body does, or the scan finds it broken) first.
// feed.passed is told of each stretch scanned without a split, at least every MiB and
// before each wait. The check that stops at the split verifies what the scan took for
// granted.
std::optional<valueSplit> findValueSplit(const char* body, size_t from, valueFeed& feed,
                                         const std::function<bool(size_t at)>& take = {});
// The fast check from a split on, in the state the scan found there, to the end of
// the first value: its end, or nothing when it is not sure. Together with a check up
// to the split that handed over, the same answer as one check of the whole.
std::optional<size_t> firstValueFrom(const char* body, const valueSplit& split, valueFeed& feed);
// The three above over a whole body, one after the other, split at the first comma
// at or after `from`, the body handed over as if it came in pieces of `piece` bytes:
// always firstValueFast's answer (tests hold it to that).
std::optional<std::string_view> firstValueSplitFast(std::string_view body, size_t from,
                                                    size_t piece = std::string_view::npos);
// The raw text of a member of an object text (name matched without regard to
// case, the last match wins); nothing when absent or not an object.
std::optional<std::string_view> rawMember(std::string_view objectText, std::string_view name);

// The member of that name, matched without regard to ASCII case (the last match
// wins, as in decoding); null when absent.
const json::value* findMember(const json::object& o, std::string_view name);

// A member kept as the raw text that was sent (exactly those bytes).
struct rawJSON {
  bool present = false;
  std::string text;
};

// Decoding into records. A record type R provides
//   void describe(jsonFields& f, R& r) { f("name", r.name); f("desktop", r.desktop); }
// Members are matched without regard to case; members the record lacks are
// ignored; null leaves a field as it is; a member of the wrong type fails.
class jsonFields {
 public:
  jsonFields(const json::object& object, std::string_view rawText) : object_(object), raw_(rawText) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  template <class T>
  jsonFields& operator()(std::string_view key, T& out);

 private:
  const json::value* find(std::string_view key) const;
  const json::object& object_;
  std::string_view raw_;
  bool ok_ = true;
};

bool assignJSON(const json::value& v, std::string& out);
bool assignJSON(const json::value& v, bool& out);
bool assignJSON(const json::value& v, double& out);
bool assignJSON(const json::value& v, json::value& out);
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) bool assignJSON(const json::value& v, I& out) {
  if (v.is_int64()) {
    auto n = v.get_int64();
    if constexpr (std::is_unsigned_v<I>) {
      if (n < 0) return false;
    }
    if (static_cast<std::int64_t>(static_cast<I>(n)) != n) return false;
    out = static_cast<I>(n);
    return true;
  }
  if (v.is_uint64()) {
    auto n = v.get_uint64();
    if (static_cast<std::uint64_t>(static_cast<I>(n)) != n || static_cast<I>(n) < 0) return false;
    out = static_cast<I>(n);
    return true;
  }
  return false;
}
template <class T>
bool assignJSON(const json::value& v, std::optional<T>& out);
template <class T>
bool assignJSON(const json::value& v, std::vector<T>& out);
template <class T>
bool assignJSON(const json::value& v, std::map<std::string, T>& out);
template <class R>
requires requires(jsonFields& f, R& r) { describe(f, r); }
bool assignJSON(const json::value& v, R& out);

template <class T>
bool assignJSON(const json::value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T t{};
  if (!assignJSON(v, t)) return false;
  out = std::move(t);
  return true;
}

template <class T>
bool assignJSON(const json::value& v, std::vector<T>& out) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  for (auto& e : v.get_array()) {
    T t{};
    if (!e.is_null() && !assignJSON(e, t)) return false;
    items.push_back(std::move(t));
  }
  out = std::move(items);
  return true;
}

template <class T>
bool assignJSON(const json::value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return false;
  for (auto& m : v.get_object()) {
    T t{};
    if (!m.value().is_null() && !assignJSON(m.value(), t)) return false;
    out[std::string(m.key())] = std::move(t);
  }
  return true;
}

template <class R>
requires requires(jsonFields& f, R& r) { describe(f, r); }
bool assignJSON(const json::value& v, R& out) {
  if (!v.is_object()) return false;
  jsonFields f(v.get_object(), {});
  describe(f, out);
  return f.ok();
}

template <class T>
jsonFields& jsonFields::operator()(std::string_view key, T& out) {
  if constexpr (std::is_same_v<T, rawJSON>) {
    if (auto raw = rawMember(raw_, key)) {
      out.present = true;
      out.text = std::string(*raw);
    }
  } else {
    const json::value* v = find(key);
    if (v && !v->is_null() && !assignJSON(*v, out)) ok_ = false;
  }
  return *this;
}

// The text with every lone UTF-16 surrogate escape ("\ud800" without its pair) and
// every byte that is not well-formed UTF-8 replaced by U+FFFD; nothing when there
// was none. A browser's JSON.stringify writes a broken emoji as such an escape,
// which the parser refuses; a page's whole document must not be lost for it.
std::optional<std::string> repairedUnicode(std::string_view text);

// Decodes the first value of `text` into a record; false on any failure. Broken
// Unicode inside strings becomes U+FFFD rather than failing the record.
template <class R>
bool decodeJSON(std::string_view text, R& out) {
  auto raw = firstValueText(text);
  std::optional<std::string> repaired;
  if (!raw && (repaired = repairedUnicode(text))) raw = firstValueText(*repaired);
  if (!raw) return false;
  auto parsed = parseFirstValue(*raw);
  if (!parsed) return false;
  const json::value& v = *parsed;
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  jsonFields f(v.get_object(), *raw);
  describe(f, out);
  return f.ok();
}

}  // namespace core
