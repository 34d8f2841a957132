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

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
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

std::string rfc3339Local(std::int64_t unixSeconds) {
  std::tm t = plat::localTime(static_cast<std::time_t>(unixSeconds));
  // The local time read as if it were UTC, less the time itself: the offset.
  std::int64_t asUTC =
      daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) * 86400 +
      t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  std::int64_t offsetMinutes = (asUTC - unixSeconds) / 60;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                        t.tm_hour, t.tm_min, t.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (offsetMinutes == 0) return out + "Z";
  char sign = offsetMinutes < 0 ? '-' : '+';
  std::int64_t a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(a / 60), static_cast<int>(a % 60));
  return out + buf;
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
