#include "core/safewrite.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/files.h"

namespace core {

namespace {
// One lock per path being written; a leaf lock, never held while taking another.
std::mutex writersMu;
std::map<std::string, std::weak_ptr<std::mutex>> writers;

std::shared_ptr<std::mutex> writerLock(const std::string& path) {
  std::lock_guard lock(writersMu);
  auto& slot = writers[path];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}
}  // namespace

std::expected<void, std::string> writeFileSafe(const std::string& path, std::string_view content) {
  auto lock = writerLock(path);
  std::lock_guard guard(*lock);
  std::string dir = plat::parentPath(path);
  if (!dir.empty()) {
    if (auto r = plat::makeDirs(dir); !r) return r;
  }
  std::string tmp = path + ".tmp";
  // Made new, never opened through a link that someone put at the ".tmp" name.
  auto r = plat::writeNewFileDurable(tmp, content);
  if (r) r = plat::replaceFile(tmp, path);
  // A refused save leaves nothing behind: a 40 MiB body must not stay on disk as ".tmp".
  if (!r) (void)plat::removeFile(tmp);
  return r;
}

void clearLeftoverTemps(const std::string& dir) {
  constexpr std::string_view suffix = ".json.tmp";
  for (auto& e : plat::listDir(dir)) {
    if (e.directory || !e.name.ends_with(suffix)) continue;
    std::string tmp = plat::joinPath(dir, e.name);
    auto lock = writerLock(tmp.substr(0, tmp.size() - 4));
    std::lock_guard guard(*lock);
    (void)plat::removeFile(tmp);
  }
}

}  // namespace core
