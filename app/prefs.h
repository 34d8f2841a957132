// Per-user folders, the preferences file and the safe writer of every kept JSON file.
#pragma once
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

struct Prefs {
  bool accepted = false;
  std::map<std::string, bool> seen;  // announcement id -> true
};

class jsonFields;
void describe(jsonFields& f, Prefs& p);

// Held around every use of prefs.json; loadPrefs and savePrefs take no lock.
extern std::mutex prefsMu;

std::string configDir();
std::string localDir();
std::string dataPath();

Prefs loadPrefs();
std::expected<void, std::string> savePrefs(const Prefs& p);
std::string encodePrefs(const Prefs& p);
// The record as a JSON object: `accepted`, and `seen` only when it is not empty.
boost::json::object prefsObject(const Prefs& p);

// Writes `content` to path + ".tmp", forces it to disk and moves it over `path`
// in one step, so readers see the old file or the new one, never a torn one.
// Writers of the same path are serialised, since they share the ".tmp" name.
std::expected<void, std::string> writeFileSafe(const std::string& path, std::string_view content);
