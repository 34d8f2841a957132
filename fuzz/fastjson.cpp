// The fast check-and-compact pass against Boost.JSON's check: whatever the fast pass
// accepts, the parser's walk accepts too, with the same compact bytes; whatever it is
// not sure of, it leaves untouched; and the combined answer is always the walk's.
// The same for the first value's extent in a body, also when the check follows the
// body piece by piece as it arrives, and when it is checked in two parts split at a
// comma that a cheap scan found. And for a valid text with no white space at all,
// the escaping that later reads of a kept file do instead of the check gives the
// compact bytes too, wherever the file's pieces end.
// Inputs are tried as they are and inside a string, where the fast pass reads blocks.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/jsonfile.h"
#include "core/jsonrules.h"
#include "fuzzsupport.h"

namespace {

using namespace core;

void compare(std::string_view text) {
  std::string fast = "x", walk = "x", both = "x";
  bool fastOk = appendCompactFast(fast, text);
  bool walkOk = appendCompactWalk(walk, text);
  if (fastOk) {
    FUZZ_CHECK(walkOk, text);
    FUZZ_CHECK(fast == walk, text);
  } else {
    FUZZ_CHECK(fast == "x", text);
  }
  FUZZ_CHECK(appendCompactJSON(both, text) == walkOk, text);
  FUZZ_CHECK(both == walk, text);
  if (walkOk && text.find_first_of(" \t\r\n") == std::string_view::npos) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64 * 1024}})
      FUZZ_CHECK(escapedCompact(text, piece) == walk.substr(1), text);
    FUZZ_CHECK(escapedCompact(text, 64 * 1024, escapeBlocks::sse2) == walk.substr(1), text);
  }

  // The first value's extent, as a body's is found.
  auto fastFirst = firstValueFast(text), walkFirst = firstValueWalk(text);
  if (fastFirst) {
    FUZZ_CHECK(walkFirst.has_value(), text);
    FUZZ_CHECK(fastFirst->data() == walkFirst->data() && fastFirst->size() == walkFirst->size(), text);
  }
  // The same check following the text as it arrives, in pieces of `piece` bytes: the
  // same answer as the whole text's, and the stretches it hands over join into the value.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
    size_t in = 0, handed = std::string::npos, begun = std::string::npos;
    bool joined = true;
    valueFeed feed{[&](size_t k) {
                     while (in < k && in < text.size()) in = std::min(text.size(), in + piece);
                     return in;
                   },
                   [&](size_t from, size_t to) {
                     if (handed == std::string::npos) handed = begun = from;
                     joined = joined && from == handed && to > from && to <= in;
                     handed = to;
                   }};
    auto followed = firstValueFollowing(text.data(), feed);
    FUZZ_CHECK(followed.has_value() == fastFirst.has_value(), text);
    if (followed) {
      FUZZ_CHECK(!followed->handedOver, text);
      FUZZ_CHECK(text.data() + followed->first == fastFirst->data(), text);
      FUZZ_CHECK(followed->last - followed->first == fastFirst->size(), text);
      FUZZ_CHECK(joined && begun == followed->first && handed == followed->last, text);
    }
  }
  // The check in two parts, split at the first comma from a few places on: exactly the
  // answer of one check, wherever the split falls (inside a string, after a backslash,
  // inside a character, at any depth, before a key or a value).
  for (size_t from : {size_t{0}, size_t{1}, text.size() / 3, text.size() / 2, text.size() - text.size() / 5}) {
    for (size_t piece : {size_t{1}, size_t{16}, text.size()}) {
      auto split = firstValueSplitFast(text, from, piece);
      FUZZ_CHECK(split.has_value() == fastFirst.has_value(), text);
      FUZZ_CHECK(!split || (split->data() == fastFirst->data() && split->size() == fastFirst->size()), text);
    }
  }
  auto combined = firstValueText(text);
  FUZZ_CHECK(combined.has_value() == walkFirst.has_value(), text);
  FUZZ_CHECK(!combined || (combined->data() == walkFirst->data() && combined->size() == walkFirst->size()), text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  compare(text);
  compare("[\"" + std::string(text) + "\"]");
  return 0;
}
