#include "core/calendar.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"
#include "platform/testseams.h"

namespace core {

namespace {
// YYYYMMDD fixed by a test, or 0 for the clock. Atomic rather than locked, since
// it is read under other features' locks and no task holds two locks.
std::atomic<int> fixedDay{0};
}  // namespace

std::string today() {
  int y, m, d;
  if (int fixed = fixedDay.load()) {
    y = fixed / 10000;
    m = fixed / 100 % 100;
    d = fixed % 100;
  } else {
    std::tm t = plat::localTime(std::time(nullptr));
    y = t.tm_year + 1900;
    m = t.tm_mon + 1;
    d = t.tm_mday;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

ScopedTodayForTests::ScopedTodayForTests(int year, int month, int day) : previous(fixedDay.load()) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedTodayForTests");
    fixedDay = year == 0 ? 0 : year * 10000 + month * 100 + day;
  }
}

ScopedTodayForTests::~ScopedTodayForTests() {
  if constexpr (plat::testSeams) {
    fixedDay = previous;
    plat::seamRestored("ScopedTodayForTests");
  }
}

}  // namespace core
