// The kept JSON files as the state answer embeds them: the escaping that stands in
// for a second check of a file already found valid and compact must give the bytes
// that compaction gives, and any change to the file must bring the full check back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/jsonfile.h"
#include "core/jsonrules.h"
#include "platform/files.h"
#include "support/testenv.h"

using namespace core;

namespace {

// A look at a file is kept only once the file has been left alone for two seconds.
void letSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

std::string embedded(const std::string& path, keptFile::known* what = nullptr) {
  keptFile f = openKept(path);
  if (what) *what = f.what;
  std::string out = "x";
  out.reserve(1 + keptRoom(f));
  appendKept(out, f);
  return out.substr(1);
}

std::string compacted(std::string_view text) {
  std::string out;
  return appendCompactJSON(out, text) ? out : "null";
}

TEST(KeptJSON, EscapingACompactTextGivesTheCompactFormWhereverThePiecesEnd) {
  const std::string marks[] = {
      "<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC", "\xE2\x80\x9C", "\\u003c", "\\\"", "\xD7\xA9"};
  // The text goes in blocks of 64 bytes while more than three are left: plain text
  // before and after the marks lets the blocks reach them, and `before` moves them
  // over every place of a block (its first and last bytes, a separator across two).
  const std::string lead(200, 'a');
  for (auto blocks : {escapeBlocks::widest, escapeBlocks::sse2}) {
    for (auto& mark : marks) {
      for (size_t before = 0; before < 70; ++before) {
        std::string inner(before, 'a');
        std::string text = "{\"k" + mark + "\":[\"" + lead + inner + mark + mark + inner + "\",1.50,\"" + mark +
                           "\"],\"e\":\"" + mark + lead + "\"}";
        std::string expected;
        ASSERT_TRUE(appendCompactJSON(expected, text)) << text;
        for (size_t piece : {1, 2, 3, 5, 16, 17, 31, 64, 250, 1 << 16})
          ASSERT_EQ(escapedCompact(text, piece, blocks), expected)
              << text << " in pieces of " << piece << (blocks == escapeBlocks::sse2 ? ", 16-byte blocks" : "");
      }
    }
    // Marks in a row (a block of nothing but marks) and the room that six times the
    // text takes.
    std::string angles = "\"" + std::string(5000, '<') + std::string(3000, '&') + "\"";
    EXPECT_EQ(escapedCompact(angles, 4096, blocks), compacted(angles)) << "six times the text";
    std::string rows = "[";
    for (int i = 0; i < 300; ++i) rows += "\"\xD7\xA9 <b>" + std::to_string(i) + "</b> & \xE2\x80\xA8\xE2\x80\x93\",";
    rows += "0]";
    EXPECT_EQ(escapedCompact(rows, 1 << 16, blocks), compacted(rows)) << "a page's rows";
    EXPECT_EQ(escapedCompact("", 16, blocks), "");
  }
}

TEST(KeptJSON, TheFileIsEmbeddedAsCompactionGivesItAndEveryChangeIsSeen) {
  std::string dir = testenv::freshDir("keptjson");
  std::string path = plat::joinPath(dir, "data.json");
  std::string big = "{\"rows\":[";
  for (int i = 0; i < 80000; ++i)
    big += "{\"t\":\"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D <b>" + std::to_string(i) + "</b> & \xE2\x80\xA8\",\"n\":1.50},";
  big += "null]}";
  ASSERT_GT(big.size(), 1u << 20) << "many pieces of the file read";

  EXPECT_EQ(embedded(path), "null") << "no file";

  ASSERT_TRUE(plat::writeFileDurable(path, big));
  keptFile::known what;
  EXPECT_EQ(embedded(path, &what), compacted(big));
  EXPECT_EQ(what, keptFile::known::nothing) << "just written: not trusted";
  letSettle();
  EXPECT_EQ(embedded(path, &what), compacted(big)) << "checked in full once more, and remembered";
  EXPECT_EQ(what, keptFile::known::nothing);
  EXPECT_EQ(embedded(path, &what), compacted(big));
  EXPECT_EQ(what, keptFile::known::compact) << "only escaped now";
  EXPECT_EQ(embedded(path), compacted(big));

  // Changes that keep the size, and one that keeps nothing: each is checked in full.
  struct Step {
    const char* what;
    std::string content;
  };
  std::string broken = big;
  broken[big.size() / 2] = '\x01';  // a control character inside a string: invalid
  std::string spaced = big;
  spaced.replace(spaced.find("null"), 4, "   0");  // valid, but no longer compact
  const Step steps[] = {
      {"rewritten in place, same size, invalid", broken},
      {"rewritten in place, same size, valid", spaced},
      {"shorter", "[1, 2]"},
      {"not JSON", "{\"a\":"},
      {"compact again", big},
  };
  for (auto& s : steps) {
    ASSERT_TRUE(plat::writeFileDurable(path, s.content));
    EXPECT_EQ(embedded(path), compacted(s.content)) << s.what;
    letSettle();
    EXPECT_EQ(embedded(path), compacted(s.content)) << s.what << ", settled";
    EXPECT_EQ(embedded(path, &what), compacted(s.content)) << s.what << ", from what was kept";
    EXPECT_EQ(what, s.content == big            ? keptFile::known::compact
                    : wholeJSONValue(s.content) ? keptFile::known::nothing
                                                : keptFile::known::invalid)
        << s.what;
  }

  // Sent while it is escaped: the same bytes between a head and a tail, of the length
  // announced; a file rewritten in place while it is sent breaks the body off.
  auto streamed = [&](bool change) {
    keptFile f = openKept(path);
    EXPECT_EQ(f.what, keptFile::known::compact);
    jsonStream s = streamKept("H", std::move(f), "T");
    std::string all, piece;
    for (int pieces = 0;; ++pieces) {
      if (change && pieces == 2) { EXPECT_TRUE(plat::writeFileDurable(path, big)); }
      if (!s.body->next(piece)) return std::string("broken off");
      if (piece.empty()) break;
      all += piece;
    }
    EXPECT_EQ(all.size(), s.body->length);
    return all;
  };
  EXPECT_EQ(streamed(false), "H" + compacted(big) + "T");
  EXPECT_EQ(streamed(true), "broken off");
  EXPECT_EQ(embedded(path), compacted(big)) << "checked in full after the change";

  // Replaced by a rename, then gone.
  std::string other = plat::joinPath(dir, "other.json");
  ASSERT_TRUE(plat::writeFileDurable(other, "[true]"));
  ASSERT_TRUE(plat::replaceFile(other, path));
  EXPECT_EQ(embedded(path), "[true]");
  ASSERT_TRUE(plat::removeFile(path));
  EXPECT_EQ(embedded(path), "null");
  ASSERT_TRUE(plat::makeDirs(path));
  EXPECT_EQ(embedded(path), "null") << "a folder at the name";
}

}  // namespace
