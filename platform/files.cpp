// The parts of the file facility that std::filesystem serves the same on both builds.
#include "platform/files.h"

#include "platform/failpoint.h"

#include <system_error>

namespace plat {
namespace fs = std::filesystem;

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  char last = out.back();
  if (last != '/' && last != pathSeparator()) out += pathSeparator();
  out += b;
  return out;
}

std::string parentPath(const std::string& path) { return fromFsPath(fsPath(path).parent_path()); }
std::string fileName(const std::string& path) { return fromFsPath(fsPath(path).filename()); }

std::expected<void, std::string> makeDirs(const std::string& path) {
  if (fileStepFails()) return std::unexpected(injectedFailure("make folder", path));
  std::error_code ec;
  fs::create_directories(fsPath(path), ec);
  if (ec && !fs::is_directory(fsPath(path))) return std::unexpected("make folder " + path + ": " + ec.message());
  return {};
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fsPath(path), ec);
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(fsPath(path), ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

static std::int64_t toUnixSeconds(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::optional<std::int64_t> modifiedTime(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(fsPath(path), ec);
  if (ec) return std::nullopt;
  return toUnixSeconds(t);
}

bool removeFile(const std::string& path) {
  if (fileStepFails()) return false;
  std::error_code ec;
  return fs::remove(fsPath(path), ec) && !ec;
}

bool removeTree(const std::string& path) {
  if (fileStepFails()) return false;
  std::error_code ec;
  fs::remove_all(fsPath(path), ec);
  return !ec;
}

std::vector<dirEntry> listDir(const std::string& path) {
  std::vector<dirEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(fsPath(path), ec), end; !ec && it != end; it.increment(ec)) {
    dirEntry e;
    e.name = fromFsPath(it->path().filename());
    std::error_code ec2;
    e.directory = it->is_directory(ec2);
    if (!e.directory) {
      auto n = it->file_size(ec2);
      if (!ec2) e.size = static_cast<std::int64_t>(n);
    }
    auto t = it->last_write_time(ec2);
    if (!ec2) e.modified = toUnixSeconds(t);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace plat
