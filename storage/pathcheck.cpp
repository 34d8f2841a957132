#include "storage/pathcheck.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace storage {


pathState checkPath(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(plat::fsPath(path), ec);
  // The library reports a missing path as a known status of type not_found (with
  // the error set); any other failed query leaves the status unknown.
  if (st.type() == std::filesystem::file_type::not_found) return pathState::absent;
  if (ec || st.type() == std::filesystem::file_type::none) return pathState::unknown;
  return pathState::present;
}

}  // namespace storage
