#include "support/seams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/testseams.h"

namespace testenv {

namespace {

std::vector<std::string> changedNow() {
  auto names = plat::changedSeams();
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "none" : out;
}

// A test's own fixture is gone by the time its end is announced, so whatever it
// changed must be back by then; what the process holds for every test (the
// profile's folders) was already changed at the start and stays so.
struct seamWatcher : testing::EmptyTestEventListener {
  std::vector<std::string> atStart;
  void OnTestStart(const testing::TestInfo&) override { atStart = changedNow(); }
  void OnTestEnd(const testing::TestInfo&) override {
    auto atEnd = changedNow();
    if (atEnd != atStart)
      ADD_FAILURE() << "the test left a test seam changed: at its start " << joined(atStart) << ", at its end "
                    << joined(atEnd);
  }
};

}  // namespace

void watchSeams() { testing::UnitTest::GetInstance()->listeners().Append(new seamWatcher); }

}  // namespace testenv
