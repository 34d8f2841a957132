#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "platform/stamp.h"

namespace plat {

fileStamp stampOf(const std::string& path, bool& recent) {
  recent = false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  fileStamp s{true, static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
              (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino)};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  recent = ns(now) - std::max(s.modified, s.changed) < 2'000'000'000;
  return s;
}

}  // namespace plat
