#pragma once
#include <string>
#include <vector>

namespace plat {

// Test builds carry seams through which a test puts a clock, a site, a limit or a
// recorder of its own in place of the real one; each is a Scoped...ForTests object
// that puts the previous value back when it goes. A product build carries none of
// them: their bodies sit behind this constant, so all that stays of a seam there is
// an empty constructor and destructor that nothing calls (nameless once stripped).
inline constexpr bool testSeams = QUORVI_TEST_SEAMS;

// Kept by every scoped seam for its life, so that the tests' main can fail a test
// that ends with a seam still changed (a seam object kept in a static, say).
void seamChanged(const char* name);
void seamRestored(const char* name);
// The seams changed now, one name per live seam object, in no particular order.
std::vector<std::string> changedSeams();

}  // namespace plat
