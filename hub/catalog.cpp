#include "hub/catalog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/patterns.h"
#include "core/safewrite.h"
#include "hub/install.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/knownfolder.h"
#include "platform/testseams.h"
#include "site/client.h"
#include "storage/workdata.h"

namespace hub {

using namespace core;

std::mutex hubMu;

namespace {

constexpr int catalogTimeoutMs = 20000;
constexpr std::int64_t catalogMaxBytes = 20971520;  // 20 MiB

// FOLDERID_LocalAppData {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}, in GUID memory order.
constexpr plat::folderId localAppDataFolderId{0x85, 0x27, 0xB3, 0xF1, 0xBA, 0x6F, 0xCF, 0x4F,
                                              0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91};

std::mutex sitesMu;  // a leaf lock: only the two test addresses below
std::string catalogSite, downloadSite;

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Member lookup as the decoder does it: names without regard to case, the last wins.
const json::value* member(const json::object& o, std::string_view name) {
  const json::value* hit = nullptr;
  for (auto& m : o)
    if (sameNoCase(m.key(), name)) hit = &m.value();
  return hit;
}

// Takes a member only when it has the right type; otherwise the field keeps its value.
void takeText(const json::object& o, std::string_view name, std::string& out) {
  if (auto* v = member(o, name); v && v->is_string()) out = std::string(v->get_string());
}
void takeBool(const json::object& o, std::string_view name, bool& out) {
  if (auto* v = member(o, name); v && v->is_bool()) out = v->get_bool();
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

bool programFilePresent(const std::string& path) { return plat::fileExists(path) && !plat::isDirectory(path); }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A string in the output form; most catalog texts need no escape at all and go in
// as they are, the others through the JSON rules' own quoting.
void appendQuoted(std::string& out, std::string_view value) {
  // Bytes that need an escape in the output form, or may start U+2028 or U+2029;
  // tested without branches so that the loop runs over many bytes at once.
  unsigned special = 0;
  for (char c : value) {
    unsigned char ch = static_cast<unsigned char>(c);
    special |= (ch < 0x20) | (ch == '"') | (ch == '\\') | (ch == '<') | (ch == '>') | (ch == '&') | (ch == 0xE2);
  }
  if (special) {
    out += quoteJSON(value);
    return;
  }
  out += '"';
  out += value;
  out += '"';
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  appendQuoted(out, value);
}
void appendBool(std::string& out, std::string_view key, bool value) {
  out += '"';
  out += key;
  out += "\":";
  out += value ? "true" : "false";
}

}  // namespace

std::string installDir() {
  std::string base = plat::getEnv("LOCALAPPDATA");
  // The platform's own answer: on Windows the same variable, on Linux the XDG data folder.
  if (base.empty()) base = plat::localDataDir();
  // The shell's local application-data folder, where the variable is missing.
  if (base.empty()) base = plat::knownFolderPath(localAppDataFolderId);
  return plat::joinPath(plat::joinPath(base, "Programs"), "Quorvi");
}

std::string appsDir() { return plat::joinPath(installDir(), "apps"); }
std::string appExe(const std::string& id, const std::string& file) {
  return plat::joinPath(plat::joinPath(appsDir(), id), file);
}
std::string hubPath() { return plat::joinPath(configDir(), "hub.json"); }
std::string catalogCache() { return plat::joinPath(configDir(), "catalog.json"); }

hubData decodeHub(std::string_view text) {
  hubData h;
  auto v = parseFirstValue(text);
  if (!v || !wholeJSONValue(text) || !v->is_object()) return h;
  const json::object& o = v->get_object();
  if (auto* m = member(o, "installed"); m && m->is_object()) {
    for (auto& e : m->get_object())
      if (e.value().is_object()) h.Installed[std::string(e.key())] = decodeInstalled(e.value().get_object());
  }
  takeBool(o, "desktop", h.Desktop);
  if (auto* m = member(o, "fav"); m && m->is_object()) {
    for (auto& e : m->get_object())
      if (e.value().is_bool()) h.Fav[std::string(e.key())] = e.value().get_bool();
  }
  return h;
}

hubData loadHub() {
  hubData h;
  if (auto text = plat::readFile(hubPath())) h = decodeHub(*text);
  std::erase_if(h.Installed, [](const auto& e) { return !programFilePresent(appExe(e.first, e.second.File)); });
  return h;
}

std::string encodeHub(const hubData& h) {
  json::object installedObj;
  for (auto& [id, r] : h.Installed) {
    json::object rec;
    rec["version"] = r.Version;
    rec["file"] = r.File;
    rec["name"] = r.Name;
    rec["at"] = r.At;
    rec["desktop"] = r.Desktop;
    if (!r.Shortcut.empty()) {
      rec["shortcut"] = r.Shortcut;
      rec["desktopShortcut"] = r.DesktopShortcut;
    }
    installedObj[id] = std::move(rec);
  }
  json::object favObj;
  for (auto& [id, on] : h.Fav) favObj[id] = on;
  json::object root;
  root["installed"] = std::move(installedObj);
  root["desktop"] = h.Desktop;
  root["fav"] = std::move(favObj);
  return encodeIndented(root);
}

std::expected<void, std::string> saveHub(const installedMap& installedApps, bool desktop, const favMap& fav) {
  return writeFileSafe(hubPath(), encodeHub(hubData{installedApps, desktop, fav}));
}

namespace {

// The catalog entry's members by their lower-case names, for one pass over an entry.
enum field { fID, fName, fSection, fCategory, fDescription, fTags, fURL, fDownload, fGuide, fIcon, fReleased, fVersion,
             fWindows, fieldCount };

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

int fieldOf(std::string_view key) {
  if (key.empty()) return fieldCount;
  auto is = [&](std::string_view name, int f) { return sameNoCase(key, name) ? f : fieldCount; };
  switch (lower(key[0])) {
    case 'i': return key.size() == 2 ? is("id", fID) : is("icon", fIcon);
    case 'n': return is("name", fName);
    case 's': return is("section", fSection);
    case 'c': return is("category", fCategory);
    case 'd': return key.size() == 8 ? is("download", fDownload) : is("description", fDescription);
    case 't': return is("tags", fTags);
    case 'u': return is("url", fURL);
    case 'g': return is("guide", fGuide);
    case 'r': return is("released", fReleased);
    case 'v': return is("version", fVersion);
    case 'w': return is("windows", fWindows);
    default: return fieldCount;
  }
}

// A kept entry as views into the parsed document, which outlives it: the list is
// written out from these without copying every text.
struct entryView {
  std::string_view text[fieldCount];   // the text fields, by field
  const json::array* tags = nullptr;   // null: absent or null
  bool download = false, windows = false;
};

std::string_view viewOf(const json::string& s) { return {s.data(), s.size()}; }

// Decodes one entry as the record decoder does: names without regard to case, the
// last match of a name decides, null leaves the field empty, a member of the wrong
// type fails the whole catalog.
bool decodeEntry(const json::object& o, entryView& e) {
  const json::value* last[fieldCount] = {};
  for (auto& m : o)
    if (int f = fieldOf(m.key()); f != fieldCount) last[f] = &m.value();
  for (int f = 0; f < fieldCount; ++f) {
    const json::value* v = last[f];
    if (!v || v->is_null()) continue;
    if (f == fDownload || f == fWindows) {
      if (!v->is_bool()) return false;
      (f == fDownload ? e.download : e.windows) = v->get_bool();
    } else if (f == fTags) {
      if (!v->is_array()) return false;
      for (auto& t : v->get_array())
        if (!t.is_null() && !t.is_string()) return false;
      e.tags = &v->get_array();
    } else {
      if (!v->is_string()) return false;
      e.text[f] = viewOf(v->get_string());
    }
  }
  return true;
}

// The parsed catalog: the document in its own arena and the views of the kept entries.
struct parsedCatalog {
  json::monotonic_resource arena;
  json::value doc;
  std::vector<entryView> kept;
};

bool parseInto(std::string_view body, parsedCatalog& out) {
  out.kept.clear();
  json::parse_options opts;
  opts.max_depth = 10000;
  json::parser p(&out.arena, opts);
  json::error_code ec;
  // The whole body must be one document (white space may follow); an incomplete one fails.
  p.write(body.data(), body.size(), ec);
  if (ec) return false;
  out.doc = p.release();
  if (!out.doc.is_object()) return false;
  const json::value* listValue = member(out.doc.get_object(), "list");
  if (!listValue || !listValue->is_array() || listValue->get_array().empty()) return false;

  const auto& pat = patterns();
  const std::string_view versionWord = "גרסה";
  out.kept.reserve(listValue->get_array().size());
  for (auto& item : listValue->get_array()) {
    if (item.is_null()) continue;  // an entry without an id
    if (!item.is_object()) return false;
    entryView e;
    if (!decodeEntry(item.get_object(), e)) return false;
    std::string_view id = e.text[fID];
    if (e.text[fName].empty() || id == appInfo.SiteID || !boost::regex_match(id.begin(), id.end(), pat.idPattern)) continue;
    if (e.tags) {
      for (auto& t : *e.tags) {
        if (!t.is_string()) continue;
        std::string_view tag = viewOf(t.get_string());
        if (tag.find(versionWord) == std::string_view::npos) continue;
        boost::match_results<std::string_view::const_iterator> m;
        if (boost::regex_search(tag.begin(), tag.end(), m, pat.versionPattern))
          e.text[fVersion] = tag.substr(static_cast<size_t>(m[1].first - tag.begin()), static_cast<size_t>(m[1].length()));
      }
    }
    std::string_view url = e.text[fURL];
    e.windows = e.download && boost::regex_match(url.begin(), url.end(), pat.downloadPattern);
    out.kept.push_back(e);
  }
  return true;
}

catItem itemOf(const entryView& e) {
  catItem c;
  c.ID = e.text[fID];
  c.Name = e.text[fName];
  c.Section = e.text[fSection];
  c.Category = e.text[fCategory];
  c.Description = e.text[fDescription];
  if (e.tags) {
    std::vector<std::string> tags;
    tags.reserve(e.tags->size());
    for (auto& t : *e.tags) tags.emplace_back(t.is_string() ? viewOf(t.get_string()) : std::string_view());
    c.Tags = std::move(tags);
  }
  c.URL = e.text[fURL];
  c.Download = e.download;
  c.Guide = e.text[fGuide];
  c.Icon = e.text[fIcon];
  c.Released = e.text[fReleased];
  c.Version = e.text[fVersion];
  c.Windows = e.windows;
  return c;
}

// The entry in the output form, straight from its views.
void appendEntry(std::string& out, const entryView& e) {
  static constexpr std::string_view keys[fieldCount] = {"id", "name", "section", "category", "description", "tags", "url",
                                                        "download", "guide", "icon", "released", "version", "windows"};
  out += '{';
  for (int f = 0; f < fieldCount; ++f) {
    if (f) out += ',';
    if (f == fTags) {
      out += "\"tags\":";
      if (!e.tags) {
        out += "null";
        continue;
      }
      out += '[';
      bool first = true;
      for (auto& t : *e.tags) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, t.is_string() ? viewOf(t.get_string()) : std::string_view());
      }
      out += ']';
    } else if (f == fDownload || f == fWindows) {
      appendBool(out, keys[f], f == fDownload ? e.download : e.windows);
    } else {
      appendText(out, keys[f], e.text[f]);
    }
  }
  out += '}';
}

// The positions of the entries, the greater Released first, ties in the site's order.
std::vector<size_t> releaseOrderOf(size_t n, const std::function<std::string_view(size_t)>& released) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Byte order: string_view compares its characters as unsigned, like memcmp.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return released(a) > released(b); });
  return order;
}

// Where a list came from and when it was read.
struct catalogOrigin {
  bool live = false;
  std::string at;
};

// Reads the catalog from the site, else from catalog.json, into `out`; false when
// neither gives a list.
bool readCatalog(parsedCatalog& out, catalogOrigin& origin) {
  std::string url = catalogBase() + "/assets/qv/pages.json?hub=" + appInfo.Version;
  auto got = site::getBody(url, catalogTimeoutMs, catalogMaxBytes);
  if (got && got->status == 200 && parseInto(got->body, out)) {
    // Writers of one path are serialised by writeFileSafe, so concurrent reads
    // leave one whole catalog, the one written last.
    (void)writeFileSafe(catalogCache(), got->body);
    origin.live = true;
    origin.at = rfc3339Local(static_cast<std::int64_t>(std::time(nullptr)));
    return true;
  }
  if (auto text = plat::readFile(catalogCache()); text && parseInto(*text, out)) {
    if (auto t = plat::modifiedTime(catalogCache())) origin.at = rfc3339Local(*t);
    return true;
  }
  return false;
}

}  // namespace

std::expected<std::vector<catItem>, std::string> parseCatalog(std::string_view body) {
  parsedCatalog parsed;
  if (!parseInto(body, parsed)) return std::unexpected("bad list");
  std::vector<catItem> items;
  items.reserve(parsed.kept.size());
  for (auto& e : parsed.kept) items.push_back(itemOf(e));
  return items;
}

std::string rfc3339Local(std::int64_t unixSeconds) {
  std::tm t = plat::localTime(static_cast<std::time_t>(unixSeconds));
  std::int64_t asUTC = daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) * 86400 +
                       t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  std::int64_t offsetMinutes = (asUTC - unixSeconds) / 60;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                        t.tm_hour, t.tm_min, t.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (offsetMinutes == 0) return out + "Z";
  char sign = offsetMinutes < 0 ? '-' : '+';
  std::int64_t a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(a / 60), static_cast<int>(a % 60));
  return out + buf;
}

ScopedSiteForTests::ScopedSiteForTests(const std::string& catalogBaseURL, const std::string& downloadBaseURL) {
  if constexpr (plat::testSeams) {
    plat::seamChanged("ScopedSiteForTests");
    std::lock_guard lock(sitesMu);
    previousCatalog = std::exchange(catalogSite, trimSlashes(catalogBaseURL));
    previousDownload = std::exchange(downloadSite, trimSlashes(downloadBaseURL));
  }
}

void ScopedSiteForTests::turn(const std::string& catalogBaseURL, const std::string& downloadBaseURL) {
  if constexpr (plat::testSeams) {
    std::lock_guard lock(sitesMu);
    catalogSite = trimSlashes(catalogBaseURL);
    downloadSite = trimSlashes(downloadBaseURL);
  }
}

ScopedSiteForTests::~ScopedSiteForTests() {
  if constexpr (plat::testSeams) {
    {
      std::lock_guard lock(sitesMu);
      catalogSite = std::move(previousCatalog);
      downloadSite = std::move(previousDownload);
    }
    plat::seamRestored("ScopedSiteForTests");
  }
}

std::string trimmedSite() { return trimSlashes(siteURL); }

std::string catalogBase() {
  std::lock_guard lock(sitesMu);
  return catalogSite.empty() ? trimmedSite() : catalogSite;
}

std::string downloadBase() {
  std::lock_guard lock(sitesMu);
  return downloadSite.empty() ? trimmedSite() : downloadSite;
}

catalogRead fetchCatalog() {
  catalogRead out;
  parsedCatalog parsed;
  catalogOrigin origin;
  if (!readCatalog(parsed, origin)) return out;
  std::vector<catItem> items;
  items.reserve(parsed.kept.size());
  for (auto& e : parsed.kept) items.push_back(itemOf(e));
  out.list = std::move(items);
  out.live = origin.live;
  out.at = origin.at;
  return out;
}

std::expected<catItem, std::string> findItem(const std::string& id) {
  parsedCatalog parsed;
  catalogOrigin origin;
  if (readCatalog(parsed, origin)) {
    for (auto& e : parsed.kept)
      if (e.text[fID] == id) return itemOf(e);
  }
  return std::unexpected(notInCatalogMessage);
}

std::vector<size_t> releaseOrder(const std::vector<catItem>& list) {
  return releaseOrderOf(list.size(), [&](size_t i) { return std::string_view(list[i].Released); });
}

void sortByRelease(std::vector<catItem>& list) {
  std::vector<catItem> sorted;
  sorted.reserve(list.size());
  for (size_t i : releaseOrder(list)) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

std::string itemJSON(const catItem& c) {
  std::string out;
  appendItem(out, c);
  return out;
}

void appendItem(std::string& out, const catItem& c) {
  entryView e;
  const std::string* texts[fieldCount] = {&c.ID, &c.Name, &c.Section, &c.Category, &c.Description, nullptr, &c.URL,
                                          nullptr, &c.Guide, &c.Icon, &c.Released, &c.Version, nullptr};
  for (int f = 0; f < fieldCount; ++f)
    if (texts[f]) e.text[f] = *texts[f];
  json::array tags;
  if (c.Tags) {
    for (auto& t : *c.Tags) tags.emplace_back(t);
    e.tags = &tags;
  }
  e.download = c.Download;
  e.windows = c.Windows;
  appendEntry(out, e);
}

std::string hubStateJSON(const installedMap& m) {
  std::string out = "{";
  bool first = true;
  for (auto& [id, r] : m) {
    if (!first) out += ',';
    first = false;
    out += quoteJSON(id);
    out += ":{";
    appendText(out, "version", r.Version);
    out += ',';
    appendText(out, "file", r.File);
    out += ',';
    appendText(out, "name", r.Name);
    out += ',';
    appendText(out, "at", r.At);
    out += ',';
    appendBool(out, "desktop", r.Desktop);
    out += '}';
  }
  out += '}';
  return out;
}

routeResult apiList(const httpRequest&) {
  // What a killed run left behind goes at the next list: the page lists at every start.
  clearLeftoverDownloads();
  clearLeftoverTemps(configDir());
  clearLeftoverTemps(storage::backupDir());
  parsedCatalog parsed;
  catalogOrigin origin;
  if (!readCatalog(parsed, origin)) return std::unexpected(noListMessage);
  const std::vector<entryView>& list = parsed.kept;
  hubData h;
  {
    std::lock_guard lock(hubMu);
    h = loadHub();
  }
  std::string out;
  out.reserve(list.size() * 600 + 1024);
  out += "{\"list\":[";
  bool firstItem = true;
  for (size_t i : releaseOrderOf(list.size(), [&](size_t k) { return list[k].text[fReleased]; })) {
    if (!firstItem) out += ',';
    firstItem = false;
    appendEntry(out, list[i]);
  }
  out += "],";
  appendBool(out, "live", origin.live);
  out += ',';
  appendText(out, "at", origin.at);
  out += ",\"installed\":";
  out += hubStateJSON(h.Installed);
  out += ',';
  appendBool(out, "desktop", h.Desktop);
  out += ",\"fav\":{";
  bool first = true;
  for (auto& [id, on] : h.Fav) {
    if (!first) out += ',';
    first = false;
    out += quoteJSON(id);
    out += on ? ":true" : ":false";
  }
  out += "},";
  appendText(out, "site", siteURL);
  out += '}';
  return jsonText{std::move(out)};
}

}  // namespace hub
