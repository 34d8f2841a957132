// The site's catalog of programs: read afresh each time (its last good copy kept in
// catalog.json), decoded in one walk from the entry table below, found by id and
// sorted for the list. The hub's own state and paths are in state.h and paths.h.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/paths.h"
#include "hub/state.h"

namespace hub {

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

// The entry's members, decoded and written in this order: a new field is its
// member above and its row here.
struct catMember {
  using textField = std::string catItem::*;
  using flagField = bool catItem::*;
  using tagsField = std::optional<std::vector<std::string>> catItem::*;
  std::string_view key;
  textField text = nullptr;
  flagField flag = nullptr;
  tagsField tags = nullptr;
  constexpr catMember(std::string_view k, textField f) : key(k), text(f) {}
  constexpr catMember(std::string_view k, flagField f) : key(k), flag(f) {}
  constexpr catMember(std::string_view k, tagsField f) : key(k), tags(f) {}
};
inline constexpr catMember catMembers[] = {
    {"id", &catItem::ID},
    {"name", &catItem::Name},
    {"section", &catItem::Section},
    {"category", &catItem::Category},
    {"description", &catItem::Description},
    {"tags", &catItem::Tags},
    {"url", &catItem::URL},
    {"download", &catItem::Download},
    {"guide", &catItem::Guide},
    {"icon", &catItem::Icon},
    {"released", &catItem::Released},
    {"version", &catItem::Version},
    {"windows", &catItem::Windows},
};
inline constexpr int catFieldCount = static_cast<int>(std::size(catMembers));

// The kept entries of a catalog body, or "bad list".
std::expected<std::vector<catItem>, std::string> parseCatalog(std::string_view body);

struct catalogRead {
  // None when neither the site nor the cache gave a list; a list may be empty when
  // every entry was filtered out.
  std::optional<std::vector<catItem>> list;
  bool live = false;  // read from the site during this call
  std::string at;     // when the list was read (RFC 3339, local offset), or ""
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

inline const std::string notInCatalogMessage = "התוכנה לא נמצאה ברשימה באתר";
inline const std::string noListMessage = "לא הצלחנו לקרוא את רשימת התוכנות. בדקו את החיבור לאינטרנט ונסו שוב.";
inline const std::string invalidRequestMessage = "בקשה לא תקינה";

}  // namespace hub
