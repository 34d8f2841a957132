// Local calendar dates and times as the program writes them: dates in file names
// and announcements, and the time a catalog was read.
#pragma once
#include <cstdint>
#include <string>

namespace core {

// "YYYY-MM-DD" of the local date (or of the day a test fixed).
std::string today();
// A time in RFC 3339 form with whole seconds and the local offset ("Z" for UTC).
std::string rfc3339Local(std::int64_t unixSeconds);

// Fixes today's date for the object's life (year 0: the clock).
struct ScopedTodayForTests {
  ScopedTodayForTests(int year, int month, int day);
  ~ScopedTodayForTests();
  ScopedTodayForTests(const ScopedTodayForTests&) = delete;
  ScopedTodayForTests& operator=(const ScopedTodayForTests&) = delete;

 private:
  int previous;
};

}  // namespace core
