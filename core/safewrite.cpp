#include "core/safewrite.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/appinfo.h"
#include "platform/files.h"

namespace core {

namespace {
// One lock per path being written; a leaf lock, never held while taking another.
std::mutex writersMu;
std::map<std::string, std::weak_ptr<std::mutex>> writers;
// The temporary names that claimTempName handed out and that are still in use. Never
// destroyed: a save on a server thread may still let go of its name while the process ends.
std::set<std::string>& claimed = *new std::set<std::string>;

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

namespace {
// "<name>.json.<20 hexadecimal characters>.tmp", as claimTempName makes them.
bool isClaimableName(std::string_view name) {
  constexpr size_t idLength = 20;
  constexpr std::string_view suffix = ".tmp", stem = ".json.";
  if (!name.ends_with(suffix) || name.size() < stem.size() + idLength + suffix.size()) return false;
  std::string_view id = name.substr(name.size() - suffix.size() - idLength, idLength);
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return name.substr(0, name.size() - suffix.size() - idLength).ends_with(stem);
}
}  // namespace

void clearLeftoverTemps(const std::string& dir) {
  constexpr std::string_view suffix = ".json.tmp";
  for (auto& e : plat::listDir(dir)) {
    if (e.directory) continue;
    std::string tmp = plat::joinPath(dir, e.name);
    if (e.name.ends_with(suffix)) {
      auto lock = writerLock(tmp.substr(0, tmp.size() - 4));
      std::lock_guard guard(*lock);
      (void)plat::removeFile(tmp);
    } else if (isClaimableName(e.name)) {
      // Deleted under the claims' lock: a name cannot be claimed in between.
      std::lock_guard lock(writersMu);
      if (!claimed.contains(tmp)) (void)plat::removeFile(tmp);
    }
  }
}

std::string claimTempName(const std::string& path) {
  std::lock_guard lock(writersMu);
  for (;;) {
    std::string tmp = path + "." + newID() + ".tmp";
    if (claimed.insert(tmp).second) return tmp;
  }
}

void releaseTempName(const std::string& tmp) {
  std::lock_guard lock(writersMu);
  claimed.erase(tmp);
}

}  // namespace core
