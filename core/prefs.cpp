#include "core/prefs.h"

#include <memory>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/jsonrules.h"
#include "core/safewrite.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/stamp.h"

namespace core {

std::mutex prefsMu;

void describe(jsonFields& f, Prefs& p) {
  f("accepted", p.accepted);
  f("seen", p.seen);
}

std::string prefsPath() { return plat::joinPath(configDir(), "prefs.json"); }

namespace {
// The last reading, kept while the file's stamp stays the same: the state route asks
// for the preferences on every call. Guarded by prefsMu, as every use of the file is.
plat::fileCheck prefsCheck;
Prefs prefsRead;
}  // namespace

plat::fileLook lookAtPrefs() { return plat::lookAt(prefsPath()); }

Prefs loadPrefs() { return loadPrefs(lookAtPrefs()); }

Prefs loadPrefs(const plat::fileLook& look) {
  if (plat::unchangedSince(prefsCheck, look)) return prefsRead;
  Prefs p;
  if (auto text = plat::readFile(look.path)) {
    // A damaged file keeps whatever decoded and defaults for the rest.
    (void)decodeJSON(*text, p);
  }
  prefsRead = p;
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

std::expected<void, std::string> savePrefs(const Prefs& p) {
  // Whatever the outcome, the next load reads the file.
  prefsCheck.known = false;
  return writeFileSafe(prefsPath(), encodePrefs(p));
}

}  // namespace core
