// Inside platform/ only: the text of a failed file step, made in one place from the
// system's own error code (errno here, GetLastError on Windows):
// "write /x/data.json.tmp: No space left on device".
#pragma once
#include <string>
#include <string_view>

namespace plat {

// The system's own text for one of its error codes (each system defines it).
std::string systemErrorText(unsigned long code);
// The code of the system call that failed last on this thread.
unsigned long lastSystemError();
// "<step> <path>: <the system's text>".
std::string stepError(std::string_view step, const std::string& path, unsigned long code);

}  // namespace plat
