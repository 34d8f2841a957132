// The hub's own state in hub.json: the programs it installed, the user's choice
// for desktop shortcuts and the favourites, under the one lock hubMu.
#pragma once
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace hub {

// One installed program, as hub.json keeps it.
struct installed {
  std::string Version;   // the catalog's version at install time (may be empty)
  std::string File;      // the file name inside appsDir\id, ending in ".exe"
  std::string Name;      // display name at install time; the shortcuts carry it
  std::string At;        // local date of the install, YYYY-MM-DD
  bool Desktop = false;  // whether a desktop shortcut was asked for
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

// The one lock of hub.json: held from a read that is to be changed and written
// until the write. Never held while another lock of the hub is taken.
extern std::mutex hubMu;

// hub.json over the defaults; never fails. Records whose program file is gone are
// left out (the file itself is not rewritten here). The caller holds hubMu.
hubData loadHub();
// loadHub under hubMu, for a caller that changes nothing.
hubData readHub();
// Writes hub.json whole (indented by one space). The caller holds hubMu.
std::expected<void, std::string> saveHub(const hubData& h);
// Takes hubMu, loads, applies the change and saves what it left, then releases
// the lock. A change that fails saves nothing and its error is the answer.
using hubChange = std::function<std::expected<void, std::string>(hubData&)>;
std::expected<void, std::string> updateHub(const hubChange& change);

// The text of hub.json for these values.
std::string encodeHub(const hubData& h);
// The state decoded from the text of hub.json, before the check for program files:
// members of the wrong type are skipped, text that is not JSON gives the defaults.
hubData decodeHub(std::string_view text);
// The installed map as the list answer sends it: the five members of each record.
std::string hubStateJSON(const installedMap& m);

}  // namespace hub
