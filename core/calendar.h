// Today's local calendar date, as dates in file names and announcements are written.
#pragma once
#include <string>

namespace core {

// "YYYY-MM-DD" of the local date (or of the day a test fixed).
std::string today();
// Fixes today's date for tests (year 0: the clock again).
void setTodayForTests(int year, int month, int day);

}  // namespace core
