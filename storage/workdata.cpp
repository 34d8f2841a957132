#include "storage/workdata.h"

#include <algorithm>
#include <optional>

#include "core/appinfo.h"
#include "core/bodysave.h"
#include "core/folders.h"
#include "core/patterns.h"
#include "core/safewrite.h"
#include "platform/files.h"
#include "storage/pathcheck.h"

namespace storage {

using namespace core;

std::mutex dataMu;

namespace {
const std::string backupPrefix = "data-";
const std::string backupSuffix = ".json";

// The first JSON value of the body, as the exact text sent.
std::optional<std::string_view> sentValue(const httpRequest& req) {
  if (req.bodyTooLarge) return std::nullopt;
  return firstValueText(req.body);
}

std::vector<std::string> sortedNames(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir)) names.push_back(std::move(e.name));
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

std::string draftPath() { return plat::joinPath(configDir(), "draft.json"); }
std::string dataPath() { return plat::joinPath(configDir(), "data.json"); }
std::string backupDir() { return plat::joinPath(configDir(), "backups"); }

namespace {
std::string backupPath(const std::string& day) {
  return plat::joinPath(backupDir(), backupPrefix + day + backupSuffix);
}
}  // namespace

void trimBackups() {
  std::string dir = backupDir();
  std::vector<std::string> names;
  for (auto& n : sortedNames(dir))
    if (n.starts_with(backupPrefix)) names.push_back(std::move(n));
  // A deletion that fails still counts as done, so a stuck entry cannot stop the trim.
  for (size_t i = 0; names.size() - i > backupsKept; ++i) (void)plat::removeFile(plat::joinPath(dir, names[i]));
}

void describe(jsonFields& f, backupReadRequest& r) { f("day", r.day); }

routeResult apiDraft(const httpRequest& req) {
  auto value = sentValue(req);
  if (!value) return std::unexpected(badDataMessage);
  if (auto r = writeFileSafe(draftPath(), *value); !r) return std::unexpected(r.error());
  return routeValue{};
}

std::shared_ptr<bodySave> followData(const httpRequest&, size_t length) {
  // Only a body that comes in many pieces gains from being checked and written as it comes.
  if (length < followedFrom) return nullptr;
  return followBodySave(dataPath());
}

routeResult apiData(const httpRequest& req) {
  auto value = req.save ? followedValue(*req.save) : sentValue(req);
  if (!value) return std::unexpected(badDataMessage);
  std::lock_guard lock(dataMu);
  auto saved = req.save ? commitBodySave(*req.save) : writeFileSafe(dataPath(), *value);
  if (!saved) return std::unexpected(saveFailedMessage);
  // The first save of a day becomes that day's backup; later ones leave it alone.
  std::string backup = backupPath(today());
  if (checkPath(backup) == pathState::absent) {
    (void)writeFileSafe(backup, *value);
    trimBackups();
  }
  return routeValue{};
}

routeResult apiBackups(const httpRequest&) {
  std::string dir = backupDir();
  json::array out;
  auto entries = plat::listDir(dir);
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string& n = it->name;
    if (n.size() < backupPrefix.size() + backupSuffix.size() || !n.starts_with(backupPrefix) ||
        !n.ends_with(backupSuffix))
      continue;
    json::object o;
    o["day"] = n.substr(backupPrefix.size(), n.size() - backupPrefix.size() - backupSuffix.size());
    o["size"] = it->size;
    out.push_back(std::move(o));
  }
  return json::value(std::move(out));
}

routeResult apiBackupRead(const httpRequest& req) {
  backupReadRequest r;
  if (!readJSON(req, r)) return std::unexpected(notFoundMessage);
  if (!boost::regex_match(r.day, patterns().backupDate)) return std::unexpected(notFoundMessage);
  // Only a plain file in the folder is a backup: a link there could hand the page
  // any file of the user's. The check is made by the open itself.
  auto text = plat::readPlainFile(backupPath(r.day));
  if (!text) return std::unexpected(notFoundMessage);
  // Compacted at the token level, so numbers keep the text they were saved with.
  std::string out;
  if (!appendCompactJSON(out, *text)) return std::unexpected(notFoundMessage);
  return jsonText{std::move(out)};
}

}  // namespace storage
