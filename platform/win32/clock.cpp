/*
 * Breaks a time into local calendar fields, in a buffer of its own per call.
 */
#include <time.h>

#include "platform/clock.h"

namespace plat {
std::tm localTime(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}
}  // namespace plat
