// Today's local calendar date, as dates in file names and announcements are written.
#pragma once
#include <string>

namespace core {

// "YYYY-MM-DD" of the local date (or of the day a test fixed).
std::string today();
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
