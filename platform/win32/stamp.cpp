#include "platform/stamp.h"
#include "platform/win32/wide.h"

#include <algorithm>

namespace plat {

fileStamp stampOf(const std::string& path, bool& recent) {
  recent = false;
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &a)) return {};
  auto ticks = [](const FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  // A file put in place by a replace is a new file: its creation time tells it apart.
  fileStamp s{true, static_cast<std::int64_t>((static_cast<std::uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow),
              ticks(a.ftLastWriteTime), ticks(a.ftCreationTime), 0};
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  recent = ticks(now) - std::max(s.modified, s.changed) < 20'000'000;
  return s;
}

}  // namespace plat
