#include "hub/programs.h"

#include "core/appinfo.h"
#include "core/launch.h"
#include "core/patterns.h"
#include "hub/catalog.h"
#include "hub/install.h"
#include "hub/shortcuts.h"
#include "platform/files.h"
#include "platform/process.h"

namespace hub {

using namespace core;

namespace {
struct idRequest {
  std::string id;
};
void describe(jsonFields& f, idRequest& r) { f("id", r.id); }

struct favRequest {
  std::string id;
  bool on = false;
};
void describe(jsonFields& f, favRequest& r) { f("id", r.id)("on", r.on); }

struct openRequest {
  std::string path;
};
void describe(jsonFields& f, openRequest& r) { f("path", r.path); }
}  // namespace

std::expected<void, std::string> launch(const std::string& path) {
  plat::processOptions o;
  o.program = path;
  o.workDir = plat::parentPath(path);
  auto child = plat::startProcess(o);
  if (!child) return std::unexpected(notOpenedMessage);
  // How it ends is not looked at; the platform waits for it in the background.
  plat::releaseProcess(*child);
  return {};
}

std::expected<void, std::string> uninstallApp(const std::string& id) {
  // hubMu is held through the shortcuts and the folder, so an install that ends
  // meanwhile waits for the removal.
  return updateHub([&](hubData& h) -> std::expected<void, std::string> {
    auto it = h.Installed.find(id);
    if (it == h.Installed.end()) return std::unexpected(notInstalledMessage);
    removeOwnShortcuts(id, h.Installed);
    // The program's own file goes last: when something in the folder is still open
    // (the program, or its old copy set aside by an update while it ran), the file
    // and so the record stay, and removing again once it is closed finishes the job.
    const std::string dir = programDir(id);
    const std::string file = it->second.File;
    for (auto& e : plat::listDir(dir)) {
      if (e.name == file) continue;
      if (!plat::removeTree(plat::joinPath(dir, e.name))) return std::unexpected(programOpenMessage);
    }
    if (!plat::removeTree(dir)) return std::unexpected(programOpenMessage);
    h.Installed.erase(it);
    return {};
  });
}

routeResult apiLaunch(const httpRequest& req) {
  idRequest r;
  if (auto d = readJSON(req, r); !d) return std::unexpected(d.error());
  hubData h = readHub();
  auto it = h.Installed.find(r.id);
  if (it == h.Installed.end()) return std::unexpected(notInstalledMessage);
  if (auto ok = launch(appExe(r.id, it->second.File)); !ok) return std::unexpected(ok.error());
  return std::monostate{};
}

routeResult apiUninstall(const httpRequest& req) {
  idRequest r;
  if (auto d = readJSON(req, r); !d) return std::unexpected(d.error());
  if (auto ok = uninstallApp(r.id); !ok) return std::unexpected(ok.error());
  return std::monostate{};
}

routeResult apiFav(const httpRequest& req) {
  favRequest r;
  if (!readJSON(req, r) || !boost::regex_match(r.id, patterns().idPattern))
    return std::unexpected(invalidRequestMessage);
  auto ok = updateHub([&](hubData& h) -> std::expected<void, std::string> {
    if (r.on) h.Fav[r.id] = true;
    else h.Fav.erase(r.id);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return std::monostate{};
}

std::expected<std::string, std::string> siteAddress(const std::string& path) {
  if (path.size() >= 8 && path.starts_with("https://")) return path;
  std::string rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  if (rest.find("..") != std::string::npos || rest.find_first_of("\\\"<> ") != std::string::npos)
    return std::unexpected(badLinkMessage);
  return trimmedSite() + "/" + rest;
}

routeResult apiOpen(const httpRequest& req) {
  openRequest r;
  if (auto d = readJSON(req, r); !d) return std::unexpected(d.error());
  auto address = siteAddress(r.path);
  if (!address) return std::unexpected(address.error());
  openBrowser(*address);
  return std::monostate{};
}

routeResult apiFolder(const httpRequest&) {
  std::string dir = appsDir();
  (void)plat::makeDirs(dir);
  openFile(dir);
  return std::monostate{};
}

}  // namespace hub
