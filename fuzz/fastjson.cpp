// The fast check-and-compact pass against Boost.JSON's check: whatever the fast pass
// accepts, the parser's walk accepts too, with the same compact bytes; whatever it is
// not sure of, it leaves untouched; and the combined answer is always the walk's.
// The same for the first value's extent in a body.
// Inputs are tried as they are and inside a string, where the fast pass reads blocks.
#include <cstdint>
#include <string>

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

  // The first value's extent, as a body's is found.
  auto fastFirst = firstValueFast(text), walkFirst = firstValueWalk(text);
  if (fastFirst) {
    FUZZ_CHECK(walkFirst.has_value(), text);
    FUZZ_CHECK(fastFirst->data() == walkFirst->data() && fastFirst->size() == walkFirst->size(), text);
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
