/*
 * Keeps the preferences and replaces files through a temporary copy. loadPrefs decodes prefs.json
 * into a Prefs, and savePrefs goes back through encodePrefs and writeFileSafe. A change is a load,
 * an edit and a save, so the caller holds prefsMu across all three, or a concurrent update could
 * be lost.
 */
#include "app/prefs.h"

#include <memory>

#include "app/appinfo.h"
#include "app/jsonrules.h"
#include "platform/env.h"
#include "platform/files.h"

std::mutex prefsMu;

std::string configDir() {
  std::string base = plat::roamingDataDir();
  if (base.empty()) base = plat::tempDir();
  return plat::joinPath(base, appInfo.Name);
}

std::string localDir() {
  std::string base = plat::localDataDir();
  if (base.empty()) base = plat::tempDir();
  return plat::joinPath(base, appInfo.Name);
}

std::string dataPath() { return plat::joinPath(configDir(), "data.json"); }

void describe(jsonFields& f, Prefs& p) {
  f("accepted", p.accepted);
  f("seen", p.seen);
}

namespace {
std::string prefsPath() { return plat::joinPath(configDir(), "prefs.json"); }

// One lock per path being written; a leaf lock, never held while taking another.
std::mutex writersMu;
std::map<std::string, std::weak_ptr<std::mutex>> writers;

// The map holds weak pointers, so a mutex lives only while some writer uses it; the next writer
// finds the slot expired and makes a fresh one. The map entry itself stays.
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

Prefs loadPrefs() {
  Prefs p;
  auto text = plat::readFile(prefsPath());
  // No readable file gives the defaults: not accepted, nothing seen.
  if (!text) return p;
  // A damaged file keeps whatever decoded and defaults for the rest.
  (void)decodeJSON(*text, p);
  return p;
}

json::object prefsObject(const Prefs& p) {
  json::object o;
  o["accepted"] = p.accepted;
  if (!p.seen.empty()) {
    json::object seen;
    for (auto& [id, v] : p.seen) seen[id] = v;
    o["seen"] = std::move(seen);
  }
  return o;
}

std::string encodePrefs(const Prefs& p) { return encodeIndented(prefsObject(p)); }

std::expected<void, std::string> savePrefs(const Prefs& p) { return writeFileSafe(prefsPath(), encodePrefs(p)); }

std::expected<void, std::string> writeFileSafe(const std::string& path, std::string_view content) {
  auto lock = writerLock(path);
  // Declared after lock so that it is destroyed first: the mutex is released before the pointer
  // that may be its last owner goes away.
  std::lock_guard guard(*lock);
  std::string dir = plat::parentPath(path);
  if (!dir.empty()) {
    if (auto r = plat::makeDirs(dir); !r) return r;
  }
  std::string tmp = path + ".tmp";
  if (auto r = plat::writeFileDurable(tmp, content); !r) return r;
  return plat::replaceFile(tmp, path);
}
