// How the small test programs leave a record of a start: a new file
// "<time>-<random>.args" in `dir`, written whole under a temporary name first, so
// readers see whole records only and names sort by the time of writing.
#pragma once
#include <chrono>
#include <string>

#include "core/appinfo.h"
#include "platform/files.h"
#include "platform/random.h"

inline bool writeEchoRecord(const std::string& dir, const std::string& record) {
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  unsigned char r[4];
  plat::randomBytes(r, sizeof r);
  std::string name = std::to_string(now.count()) + "-" + core::hexLower(r, sizeof r);
  std::string tmp = plat::joinPath(dir, name + ".tmp");
  return plat::writeFileDurable(tmp, record) && plat::replaceFile(tmp, plat::joinPath(dir, name + ".args"));
}
