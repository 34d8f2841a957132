// The catalog decoded in one walk of its text, without a tree: the kept entries as
// views into the body (or into the reader's own copies of texts that held escapes),
// with the rules of the entry table. Shared by the catalog and the list.
#pragma once
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonwriter.h"
#include "hub/catalog.h"

namespace hub {

// The row of a field in catMembers, found at compile time.
consteval int catField(catMember::textField f) {
  for (int i = 0; i < catFieldCount; ++i)
    if (catMembers[i].text == f) return i;
  return -1;
}
consteval int catField(catMember::flagField f) {
  for (int i = 0; i < catFieldCount; ++i)
    if (catMembers[i].flag == f) return i;
  return -1;
}

// One kept entry: its texts and flags by row, its tags as a range of `tags`.
struct entryView {
  std::array<std::string_view, catFieldCount> text{};
  std::array<bool, catFieldCount> flag{};
  bool hasTags = false;             // false: absent or null, sent as null
  size_t tagsFrom = 0, tagsTo = 0;  // in parsedCatalog::tags; a null tag is empty
};

struct parsedCatalog {
  std::string body;                // the bytes the views point into
  std::deque<std::string> copies;  // texts that held escapes, unescaped
  std::vector<std::string_view> tags;
  std::vector<entryView> kept;
};

// Decodes `out.body` into `out`; false for a bad list (not one valid document, a
// member of a wrong type, no list or an empty one).
bool readCatalogText(parsedCatalog& out);
// The kept entries read from the site, else from catalog.json; false when neither
// gives a list. `live` and `at` say where from and when.
bool readCatalog(parsedCatalog& out, bool& live, std::string& at);

// Plain checks that answer exactly as the patterns of the same names in
// core/patterns.h do (a whole match of idPattern and of downloadPattern, the first
// match of versionPattern), without a regular-expression run for each of thousands
// of entries.
bool matchesIdPattern(std::string_view id);
bool matchesDownloadPattern(std::string_view url);
std::optional<std::string_view> versionIn(std::string_view tag);

catItem itemOf(const parsedCatalog& p, const entryView& e);
// The entry in the compact output form, straight from its views.
void appendEntry(core::jsonWriter& w, const parsedCatalog& p, const entryView& e);
// The positions of the kept entries, the greater Released first, ties in order.
std::vector<size_t> releaseOrderOf(const parsedCatalog& p);

}  // namespace hub
