// The preferences file: terms accepted and announcements closed.
#pragma once
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "platform/stamp.h"

namespace core {

struct Prefs {
  bool accepted = false;
  std::map<std::string, bool> seen;  // announcement id -> true
};

class jsonFields;
void describe(jsonFields& f, Prefs& p);

// Held around every use of prefs.json; loadPrefs and savePrefs take no lock.
extern std::mutex prefsMu;


// Where the preferences are kept.
std::string prefsPath();
Prefs loadPrefs();
// The same, with the file's stat made beforehand by lookAtPrefs, outside the lock:
// a route that many requests call at once holds prefsMu only for the comparison.
plat::fileLook lookAtPrefs();
Prefs loadPrefs(const plat::fileLook& look);
std::expected<void, std::string> savePrefs(const Prefs& p);
std::string encodePrefs(const Prefs& p);
// The record as a JSON object: `accepted`, and `seen` only when it is not empty.
boost::json::object prefsObject(const Prefs& p);

}  // namespace core
