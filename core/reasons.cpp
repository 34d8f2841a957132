/*
 * Joins message and reason in memory for a single write.
 */
#include "core/reasons.h"

#include <cstdio>
#include <string>

namespace core {

void tellReason(std::string_view what, std::string_view reason) {
  std::string line;
  // The 3 counts colon, space and line end.
  line.reserve(what.size() + reason.size() + 3);
  line.append(what).append(": ").append(reason).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace core
