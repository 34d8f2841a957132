// The catalog decoded in one walk of its text, without a tree: the kept entries as
// views into the body (or into the reader's own copies of texts that held escapes),
// with the rules of the entry table. Shared by the catalog and the list.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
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

// A kept entry already written in the output form, for the list: its place in
// parsedCatalog::written and the text it is sorted on, with that text's first
// sixteen bytes as two numbers that order as the bytes do (releaseKey).
struct writtenEntry {
  std::string_view released;
  size_t from = 0, to = 0;
  std::uint64_t high = 0, low = 0;
};
// Eight bytes of a text from `at` on, zeros past its end, as one number.
std::uint64_t releaseKey(std::string_view s, size_t at);

struct parsedCatalog {
  std::string body;                // the bytes the views point into
  std::deque<std::string> copies;  // texts that held escapes, unescaped
  std::vector<std::string_view> tags;
  std::vector<entryView> kept;
  // For the list: each kept entry is written in the compact output form as soon as
  // its walk ends (while the body may still arrive), into `written` and
  // `writtenKept` instead of `kept`.
  bool writeEntries = false;
  std::string written;
  std::vector<writtenEntry> writtenKept;
  // Room the list asks for (spareSize bytes) to make its answer's first piece in: a
  // live read reserves it when the body's head is in and has its pages backed while
  // the body arrives, so that the piece on its way out does not stop for page faults.
  size_t spareSize = 0;
  std::string spare;
};

// The room a walk of a body of that size reserves for what it keeps (reserved
// before, it is used as it is).
void reserveForWalk(parsedCatalog& out, size_t expectedBytes);

// Decodes `out.body` into `out`; false for a bad list (not one valid document, a
// member of a wrong type, no list or an empty one).
bool readCatalogText(parsedCatalog& out);

// The same walk made while the body arrives: each piece is walked as soon as it is
// added at the end of `out.body`, so that once the last byte is in only the end of
// the walk is left. Texts and numbers split between pieces are joined as in one
// walk of the whole.
struct catalogFeed {
  explicit catalogFeed(parsedCatalog& out);
  ~catalogFeed();
  catalogFeed(const catalogFeed&) = delete;
  catalogFeed& operator=(const catalogFeed&) = delete;
  // Before the first piece: the walk leaves the UTF-8 check of texts to a check of
  // the same bytes made beside it (core's fast check, on another thread), which is
  // about twice as fast as the parser's own, and takes that check's answer at finish().
  void leaveUTF8Check() { leaveUTF8_ = true; }
  // `piece` must be the bytes just added at the end of out.body. When they lie
  // anywhere else (the body's buffer moved as it grew, leaving the views made so far
  // behind), the walk stops and finish() walks the whole body again.
  void feed(std::string_view piece);
  // After the last piece: the answer readCatalogText would give for out.body. A walk
  // that left its UTF-8 check is taken only when `utf8Sure` (the check beside it was
  // sure that the body's first value is valid, UTF-8 included); otherwise a good
  // walk is made again whole, as readCatalogText makes it.
  bool finish(bool utf8Sure = false);

 private:
  struct walk;
  parsedCatalog& out_;
  std::unique_ptr<walk> walk_;  // made at the first piece
  size_t fed_ = 0;
  bool lost_ = false;  // the pieces could not be followed
  bool leaveUTF8_ = false;
};

// The kept entries read from the site (walked while they arrive), else from
// catalog.json; false when neither gives a list. `live` and `at` say where from and when.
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
void appendEntryText(std::string& out, const parsedCatalog& p, const entryView& e);
// The positions in writtenKept, the greater Released first, ties in the site's order.
std::vector<size_t> releaseOrderOf(const parsedCatalog& p);

}  // namespace hub
