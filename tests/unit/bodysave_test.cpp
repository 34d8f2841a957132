// A save that follows its body while the body arrives: what it stores is what
// firstValueText finds in the whole body, wherever the pieces end; a body that is not
// a value, a save that fails at any step and a body that never comes to its end leave
// the old file whole and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bodysave.h"
#include "core/jsonrules.h"
#include "core/safewrite.h"
#include "platform/failpoint.h"
#include "platform/files.h"
#include "support/testenv.h"

using namespace core;

namespace {

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

// The names in the folder other than the file itself: a temporary file left behind.
std::vector<std::string> othersIn(const std::string& dir, const std::string& file) {
  std::vector<std::string> out;
  for (auto& e : plat::listDir(dir))
    if (e.name != file) out.push_back(e.name);
  return out;
}

// Rows of a page's data, Hebrew text and numbers, about `bytes` long.
std::string rows(size_t bytes) {
  std::string s = "{\"rows\":[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"title\":\"שורה מספר " + std::to_string(i) +
         " & <b>\",\"amount\":-12.5e-3,\"tags\":[\"א\",\"ב\"],\"done\":false,\"note\":null}";
  }
  return s + "]}";
}

// Hands the body over in pieces of `piece` bytes, letting the check run between
// them when `pause` is set, and saves it; the stored text, or nothing when the save
// found no value (then nothing may be left beside the old file).
std::optional<std::string> saveInPieces(const std::string& path, const std::string& body, size_t piece, bool pause) {
  auto buffer = std::make_shared<std::string>(body);
  auto s = followBodySave(path);
  if (!s) {
    ADD_FAILURE() << "no save to follow the body";
    return std::nullopt;
  }
  for (size_t have = 0; have < buffer->size();) {
    have = std::min(buffer->size(), have + piece);
    bodyGrew(*s, buffer, have);
    if (pause) std::this_thread::yield();
  }
  auto value = followedValue(*s);
  if (!value) return std::nullopt;
  auto r = commitBodySave(*s);
  EXPECT_TRUE(r) << r.error();
  return contentOf(path);
}

TEST(BodySave, StoresWhatTheWholeBodyHoldsWhereverThePiecesEnd) {
  const std::string doc = rows(300 * 1024);
  const std::string small = rows(1500);
  // Past a mebibyte a body is checked in two parts, each from its own place on.
  const std::string big = rows(1200 * 1024);
  auto broken = [&](size_t at) { return big.substr(0, at) + "\xff" + big.substr(at); };
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"a document", doc},
      {"white space around, a second value after", " \n\t" + doc + "  {\"second\":2}"},
      {"a value that runs to the body's end", "[" + small + ",12]"},
      {"a number at the body's end", "  -12.50e+3"},
      {"a number then more", "[1] -0.5 [2]"},
      {"a string with a surrogate pair (the parser decides)", "[\"" + std::string(5000, 'x') + "\\ud83d\\ude00\"]"},
      {"not closed", doc.substr(0, doc.size() - 1)},
      {"broken UTF-8 inside", small.substr(0, 700) + "\xff" + small.substr(700)},
      {"a stray byte after a value", small + "x"},
      {"only white space", "   \n   "},
      {"a bad literal", "[tru]"},
      {"a document checked in two parts", big + " "},
      {"two parts, broken in the first", broken(big.size() / 5)},
      {"two parts, broken in the second", broken(big.size() / 5 * 4)},
      {"two parts, not closed", big.substr(0, big.size() - 1)},
      {"two parts, the value ends before the second", "[1]  " + std::string(big.size(), ' ') + big},
  };
  const std::string dir = testenv::freshDir("pieces");
  const std::string path = plat::joinPath(dir, "data.json");
  for (auto& c : cases) {
    auto expected = firstValueText(c.body);
    for (auto [piece, pause] : {std::pair<size_t, bool>{1, true}, {3, true}, {4096, false}, {65536, true}}) {
      // A piece of a big document byte by byte takes too long to be worth it.
      if (piece < 16 && c.body.size() > 100000) continue;
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      ASSERT_TRUE(plat::writeFileDurable(path, "old"));
      auto stored = saveInPieces(path, c.body, piece, pause);
      if (expected) {
        EXPECT_EQ(stored, std::string(*expected));
      } else {
        EXPECT_FALSE(stored);
        EXPECT_EQ(contentOf(path), "old");
      }
      EXPECT_EQ(othersIn(dir, "data.json"), std::vector<std::string>{});
    }
  }
}

// The step that an injected failure names: "flush /x/y: injected failure" gives "flush".
std::string stepOf(const std::string& error) { return error.substr(0, error.find(' ')); }

TEST(BodySave, EveryFileStepCanFailAndLeavesTheOldFileWhole) {
  // The first piece holds the value and more white space after it than the check
  // looks ahead, the last piece the rest: the check never waits, and hands the value
  // to the file in one write (a body checked in two parts: each part in one or more),
  // however the threads run.
  for (size_t size : {200 * 1024, 1200 * 1024}) {
    SCOPED_TRACE(size);
    const std::string doc = rows(size);
    const std::string body = doc + std::string(32, ' ');
    const std::string dir = plat::joinPath(testenv::freshDir("steps"), "config");
    const std::string path = plat::joinPath(dir, "data.json");
    ASSERT_TRUE(plat::makeDirs(dir));
    std::vector<std::string> failed;
    for (int n = 1;; ++n) {
      ASSERT_LE(n, 20) << "the save never went through";
      ASSERT_TRUE(plat::writeFileDurable(path, "old"));
      auto buffer = std::make_shared<std::string>(body);
      std::expected<void, std::string> r;
      {
        plat::ScopedFileStepFailureForTests seam(n);
        auto s = followBodySave(path);
        ASSERT_TRUE(s);
        bodyGrew(*s, buffer, doc.size() + 16);
        bodyGrew(*s, buffer, body.size());
        auto value = followedValue(*s);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, doc);
        r = commitBodySave(*s);
        EXPECT_EQ(othersIn(dir, "data.json"), std::vector<std::string>{}) << "step " << n;
      }
      if (r) {
        EXPECT_EQ(contentOf(path), doc);
        break;
      }
      EXPECT_EQ(contentOf(path), "old") << "step " << n << ": " << r.error();
      ASSERT_NE(r.error().find("injected failure"), std::string::npos) << r.error();
      failed.push_back(stepOf(r.error()));
    }
    // A body in two parts has a write of its own for each part at least.
    EXPECT_GE(std::count(failed.begin(), failed.end(), "write"), size > 1024 * 1024 ? 2 : 1);
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"make", "open", "write", "flush", "close", "rename"}));
  }
}

TEST(BodySave, ABodyThatNeverEndsLeavesNothingAndItsFileIsNoLeftoverMeanwhile) {
  const std::string doc = rows(300 * 1024);
  const std::string dir = testenv::freshDir("cut");
  const std::string path = plat::joinPath(dir, "data.json");
  ASSERT_TRUE(plat::writeFileDurable(path, "old"));
  // What a killed save left: cleared, as the plain ".tmp" of a killed writer is.
  const std::string leftover = path + ".0123456789abcdef0123.tmp";
  ASSERT_TRUE(plat::writeFileDurable(leftover, "torn"));
  {
    auto buffer = std::make_shared<std::string>(doc);
    auto s = followBodySave(path);
    ASSERT_TRUE(s);
    bodyGrew(*s, buffer, doc.size() / 2);
    // The check writes what it has while it waits for the rest.
    for (int i = 0; i < 500 && othersIn(dir, "data.json").size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(othersIn(dir, "data.json").size(), 2u) << "the save's file and the leftover";
    clearLeftoverTemps(dir);
    auto others = othersIn(dir, "data.json");
    ASSERT_EQ(others.size(), 1u) << "the leftover goes, the save's own file stays";
    EXPECT_NE(plat::joinPath(dir, others[0]), leftover);
  }
  EXPECT_EQ(othersIn(dir, "data.json"), std::vector<std::string>{});
  EXPECT_EQ(contentOf(path), "old");
}

TEST(BodySave, AtMostTwoBodiesAreFollowedAtOnce) {
  const std::string path = plat::joinPath(testenv::freshDir("limit"), "data.json");
  auto a = followBodySave(path), b = followBodySave(path);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(followBodySave(path)) << "a third body is read whole first";
  a.reset();
  EXPECT_TRUE(followBodySave(path));
}

}  // namespace
