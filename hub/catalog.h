// The hub's two bodies of data: the site's catalog of programs (read afresh each
// time, its last good copy kept in catalog.json) and the hub's own state in
// hub.json (installed programs, the desktop-shortcut choice, favourites).
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "core/jsonrules.h"

namespace hub {

// One installed program, as hub.json keeps it.
struct installed {
  std::string Version;  // the catalog's version at install time (may be empty)
  std::string File;     // the file name inside appsDir\id, ending in ".exe"
  std::string Name;     // display name at install time; the shortcuts carry it
  std::string At;       // local date of the install, YYYY-MM-DD
  bool Desktop = false; // whether a desktop shortcut was asked for
  // Written after the five above and only when set, so older copies ignore them:
  // the file name of the shortcuts this program's installs made ("" in records
  // from before, whose shortcuts bear shortcutName(Name)), and whether one of them
  // is on the desktop.
  std::string Shortcut;
  bool DesktopShortcut = false;
};

using installedMap = std::map<std::string, installed>;
using favMap = std::map<std::string, bool>;

// The content of hub.json.
struct hubData {
  installedMap Installed;
  bool Desktop = true;
  favMap Fav;
};

// One catalog entry.
struct catItem {
  std::string ID;
  std::string Name;
  std::string Section;
  std::string Category;
  std::string Description;
  std::optional<std::vector<std::string>> Tags;  // absent or null: sent as null
  std::string URL;
  bool Download = false;
  std::string Guide;
  std::string Icon;
  std::string Released;
  std::string Version;
  bool Windows = false;  // computed: an installable Windows program
};

// The one lock of hub.json: held from a read that is to be changed and written
// until the write. Never held while another lock of the hub is taken.
extern std::mutex hubMu;

// The per-user install folder: LOCALAPPDATA (or the platform's local folder), then
// Programs\Quorvi. None of the path functions creates anything.
std::string installDir();
std::string appsDir();
std::string appExe(const std::string& id, const std::string& file);
std::string hubPath();
std::string catalogCache();

// hub.json over the defaults; never fails. Records whose program file is gone are
// left out (the file itself is not rewritten here).
hubData loadHub();
// Writes hub.json whole (indented by one space).
std::expected<void, std::string> saveHub(const installedMap& installedApps, bool desktop, const favMap& fav);
// The text of hub.json for these values.
std::string encodeHub(const hubData& h);
// The state decoded from the text of hub.json, before the check for program files:
// members of the wrong type are skipped, text that is not JSON gives the defaults.
hubData decodeHub(std::string_view text);

// The kept entries of a catalog body, or "bad list".
std::expected<std::vector<catItem>, std::string> parseCatalog(std::string_view body);

struct catalogRead {
  // None when neither the site nor the cache gave a list; a list may be empty when
  // every entry was filtered out.
  std::optional<std::vector<catItem>> list;
  bool live = false;          // read from the site during this call
  std::string at;             // when the list was read (RFC 3339, local offset), or ""
};
// From the site (20 s, 20 MiB), else from catalog.json. Never fails.
catalogRead fetchCatalog();
// The entry with exactly this id, from fetchCatalog.
std::expected<catItem, std::string> findItem(const std::string& id);

// Sorts on Released, the greater text first; equal texts keep their order.
void sortByRelease(std::vector<catItem>& list);
// The positions of the entries in that order.
std::vector<size_t> releaseOrder(const std::vector<catItem>& list);
// One entry in the JSON output form, every member present.
std::string itemJSON(const catItem& c);
void appendItem(std::string& out, const catItem& c);
std::string hubStateJSON(const installedMap& m);

// A time in RFC 3339 form with whole seconds and the local offset ("Z" for UTC).
std::string rfc3339Local(std::int64_t unixSeconds);

// The trimmed base addresses the catalog and the program files are read from:
// SiteURL without its closing "/", unless a test points them elsewhere for the
// object's life (at the fake site's fault switches, say). An empty argument: SiteURL.
struct ScopedSiteForTests {
  ScopedSiteForTests(const std::string& catalogBase, const std::string& downloadBase);
  ~ScopedSiteForTests();
  ScopedSiteForTests(const ScopedSiteForTests&) = delete;
  ScopedSiteForTests& operator=(const ScopedSiteForTests&) = delete;
  // Points them elsewhere again with no moment of SiteURL between, for a test
  // whose other threads read them meanwhile.
  void turn(const std::string& catalogBase, const std::string& downloadBase);

 private:
  std::string previousCatalog, previousDownload;
};
std::string catalogBase();
std::string downloadBase();
// SiteURL with every closing "/" removed.
std::string trimmedSite();

inline const std::string notInCatalogMessage = "התוכנה לא נמצאה ברשימה באתר";
inline const std::string noListMessage = "לא הצלחנו לקרוא את רשימת התוכנות. בדקו את החיבור לאינטרנט ונסו שוב.";
inline const std::string invalidRequestMessage = "בקשה לא תקינה";

core::routeResult apiList(const core::httpRequest& req);

}  // namespace hub
