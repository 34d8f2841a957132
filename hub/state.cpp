/*
 * Turns hub.json into hubData and back, and encodes the same records for the list answer. Decoding
 * starts from the defaults and takes over members of the right type, so one bad member does not
 * cost the others. loadHub then drops records whose program file is gone, and updateHub joins
 * load, change and save under hubMu so that no other update falls between them.
 */
#include "hub/state.h"

#include "core/jsonrules.h"
#include "core/jsonwriter.h"
#include "core/safewrite.h"
#include "hub/paths.h"
#include "platform/files.h"

namespace hub {

using namespace core;

std::mutex hubMu;

namespace {

// Takes a member only when it has the right type; otherwise the field keeps its value.
void takeText(const json::object& o, std::string_view name, std::string& out) {
  if (auto* v = findMember(o, name); v && v->is_string()) out = std::string(v->get_string());
}
void takeBool(const json::object& o, std::string_view name, bool& out) {
  if (auto* v = findMember(o, name); v && v->is_bool()) out = v->get_bool();
}

installed decodeInstalled(const json::object& o) {
  installed r;
  takeText(o, "version", r.Version);
  takeText(o, "file", r.File);
  takeText(o, "name", r.Name);
  takeText(o, "at", r.At);
  takeBool(o, "desktop", r.Desktop);
  takeText(o, "shortcut", r.Shortcut);
  takeBool(o, "desktopShortcut", r.DesktopShortcut);
  return r;
}

// The record's members as hub.json and the list answer share them; the file adds
// the owned shortcut.
void writeInstalled(jsonWriter& w, const installed& r, bool withShortcut) {
  w.beginObject().text("version", r.Version).text("file", r.File).text("name", r.Name).text("at", r.At);
  w.boolean("desktop", r.Desktop);
  // An empty Shortcut stays unwritten, so a record from an older copy can still be told apart
  // after later saves.
  if (withShortcut && !r.Shortcut.empty()) w.text("shortcut", r.Shortcut).boolean("desktopShortcut", r.DesktopShortcut);
  w.endObject();
}

void writeInstalledMap(jsonWriter& w, const installedMap& m, bool withShortcut) {
  w.beginObject();
  for (auto& [id, r] : m) {
    w.key(id);
    writeInstalled(w, r, withShortcut);
  }
  w.endObject();
}

bool programFilePresent(const std::string& path) { return plat::fileExists(path) && !plat::isDirectory(path); }

}  // namespace

hubData decodeHub(std::string_view text) {
  hubData h;
  auto v = parseFirstValue(text);
  // Any failed check gives the plain defaults; nothing is taken over from a text that is only
  // partly JSON.
  if (!v || !wholeJSONValue(text) || !v->is_object()) return h;
  const json::object& o = v->get_object();
  if (auto* m = findMember(o, "installed"); m && m->is_object()) {
    for (auto& e : m->get_object())
      if (e.value().is_object()) h.Installed[std::string(e.key())] = decodeInstalled(e.value().get_object());
  }
  // When absent or of the wrong type this stays true, hubData's default, while a record's own
  // "desktop" stays false.
  takeBool(o, "desktop", h.Desktop);
  if (auto* m = findMember(o, "fav"); m && m->is_object()) {
    for (auto& e : m->get_object())
      if (e.value().is_bool()) h.Fav[std::string(e.key())] = e.value().get_bool();
  }
  return h;
}

hubData loadHub() {
  hubData h;
  if (auto text = plat::readFile(hubPath())) h = decodeHub(*text);
  // This drops records in memory only, but the next updateHub that succeeds saves the shortened
  // map and so makes the loss lasting.
  std::erase_if(h.Installed, [](const auto& e) { return !programFilePresent(appExe(e.first, e.second.File)); });
  return h;
}

hubData readHub() {
  std::lock_guard lock(hubMu);
  return loadHub();
}

std::string encodeHub(const hubData& h) {
  std::string out;
  jsonWriter w(out, true);
  w.beginObject().key("installed");
  writeInstalledMap(w, h.Installed, true);
  w.boolean("desktop", h.Desktop).key("fav").beginObject();
  for (auto& [id, on] : h.Fav) w.boolean(id, on);
  w.endObject().endObject();
  return out;
}

std::expected<void, std::string> saveHub(const hubData& h) { return writeFileSafe(hubPath(), encodeHub(h)); }

std::expected<void, std::string> updateHub(const hubChange& change) {
  // The mutex is not recursive: a change must not call readHub or updateHub, which would lock it
  // again on the same thread. It works on the hubData it is given.
  std::lock_guard lock(hubMu);
  hubData h = loadHub();
  if (auto ok = change(h); !ok) return ok;
  return saveHub(h);
}

std::string hubStateJSON(const installedMap& m) {
  std::string out;
  jsonWriter w(out);
  writeInstalledMap(w, m, false);
  return out;
}

}  // namespace hub
