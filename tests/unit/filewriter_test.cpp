// The file writer and the three whole-content writes over it, walked through the
// fail seam one step at a time until each goes through: every one of open, write,
// flush and close must be a step the walk can fail, and a failure leaves what the
// writer promises.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/failpoint.h"
#include "platform/filewriter.h"
#include "platform/files.h"
#include "support/testenv.h"

namespace {

std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<absent>"); }

using armedSeam = plat::ScopedFileStepFailureForTests;

// The step an injected failure names: "flush /x/y: injected failure" gives "flush".
std::string stepOf(const std::string& error) { return error.substr(0, error.find(' ')); }

using writeResult = std::expected<void, std::string>;
const std::string content = "the whole content";

writeResult exclusively(const std::string& path) {
  auto r = plat::createExclusive(path, content);
  if (!r) return std::unexpected(r.error());
  if (*r != plat::createResult::created) return std::unexpected(std::string("the name was taken"));
  return {};
}

writeResult inPieces(const std::string& path) {
  auto w = plat::fileWriter::open(path, plat::openKind::fresh);
  if (!w) return std::unexpected(w.error().text);
  for (std::string_view piece : {"the whole ", "content"})
    if (auto r = w->append(piece); !r) return r;
  if (auto r = w->flush(); !r) return r;
  return w->close();
}

struct writerCase {
  const char* name;
  std::function<writeResult(const std::string&)> write;
  std::vector<std::string> steps;  // every step the walk must be able to fail, in order
  bool leavesNothing;              // a failed step leaves no file at the name
};

TEST(FileWriters, TheStepWalkReachesOpenWriteFlushAndCloseOfEveryWriter) {
  const writerCase cases[] = {
      {"writeFileDurable",
       [](auto& p) { return plat::writeFileDurable(p, content); },
       {"open", "write", "flush", "close"},
       false},
      {"writeNewFileDurable",
       [](auto& p) { return plat::writeNewFileDurable(p, content); },
       {"open", "write", "flush", "close"},
       false},
      {"createExclusive", exclusively, {"create", "write", "flush", "close"}, true},
      {"fileWriter in two pieces", inPieces, {"open", "write", "write", "flush", "close"}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = plat::joinPath(testenv::freshDir("walk"), "file.txt");
    std::vector<std::string> failed;
    for (int n = 1;; ++n) {
      ASSERT_LE(n, 20) << "the write never went through";
      (void)plat::removeFile(path);
      writeResult r;
      int steps = 0;
      {
        armedSeam seam(n);
        r = c.write(path);
        steps = seam.steps();
      }
      if (r) {
        EXPECT_EQ(steps, n - 1) << "it went through although step " << n << " was to fail";
        EXPECT_EQ(contentOf(path), content);
        break;
      }
      ASSERT_NE(r.error().find("injected failure"), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(path), std::string::npos) << "the failure names the path: " << r.error();
      failed.push_back(stepOf(r.error()));
      if (c.leavesNothing) { EXPECT_FALSE(plat::fileExists(path)) << "step " << n << ": " << r.error(); }
    }
    EXPECT_EQ(failed, c.steps) << "the steps that the walk could fail";
  }
}

// A failed exclusive create leaves the name free: the next save under it writes the
// whole content there, not an empty or torn file beside a leftover.
TEST(FileWriters, AFailedExclusiveCreateLeavesTheNameFreeForTheNextSave) {
  const std::string dir = testenv::freshDir("exclusive");
  for (int n = 1; n <= 4; ++n) {
    const std::string path = plat::joinPath(dir, "save " + std::to_string(n) + ".docx");
    {
      armedSeam seam(n);
      auto r = plat::createExclusive(path, content);
      ASSERT_FALSE(r) << "step " << n << " was to fail";
    }
    EXPECT_FALSE(plat::fileExists(path)) << "step " << n;
    auto again = plat::createExclusive(path, content);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, plat::createResult::created);
    EXPECT_EQ(contentOf(path), content);
  }
  EXPECT_EQ(plat::listDir(dir).size(), 4u) << "one whole file per save and nothing else";
}

TEST(FileWriters, ExclusiveCreateTellsATakenNameFromAFailure) {
  const std::string dir = testenv::freshDir("taken");
  const std::string file = plat::joinPath(dir, "mine.csv");
  ASSERT_TRUE(plat::writeFileDurable(file, "the user's own"));
  auto taken = plat::createExclusive(file, "new");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, plat::createResult::exists);
  EXPECT_EQ(contentOf(file), "the user's own");
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(dir, "folder.csv")));
  auto folder = plat::createExclusive(plat::joinPath(dir, "folder.csv"), "new");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, plat::createResult::exists);
  auto missing = plat::createExclusive(plat::joinPath(dir, "no-such-folder/x.csv"), "new");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("create " + plat::joinPath(dir, "no-such-folder/x.csv") + ": ", 0), 0u)
      << missing.error();
  EXPECT_EQ(missing.error().find("injected"), std::string::npos);
}

// The system's reason stays in a failed read, after the step and the path.
// The check behind "the catalog read again is the one kept": the very same bytes of
// a plain file, compared piece by piece, and only then its time set to now.
TEST(FileWriters, OnlyTheSameBytesOfAPlainFileAreMarkedAsRead) {
  testenv::isolateProfile();
  std::string dir = testenv::freshDir("same bytes"), path = plat::joinPath(dir, "catalog.json");
  // Larger than one piece of the comparison, with the difference in a later piece.
  std::string bytes(200000, 'x');
  bytes[150000] = 'y';
  ASSERT_TRUE(plat::writeFileDurable(path, bytes));
  auto p = plat::fsPath(path);
  const auto old = std::filesystem::last_write_time(p) - std::chrono::hours(3);
  std::filesystem::last_write_time(p, old);

  std::string later = bytes, shorter = bytes.substr(1), longer = bytes + "x";
  later[150000] = 'z';
  for (const std::string* other : {&later, &shorter, &longer}) EXPECT_FALSE(plat::touchIfSame(path, *other));
  EXPECT_FALSE(plat::touchIfSame(plat::joinPath(dir, "missing"), ""));
  EXPECT_FALSE(plat::touchIfSame(dir, "")) << "a folder";
  EXPECT_EQ(std::filesystem::last_write_time(p), old) << "nothing marked";

  // In pieces, as while a catalog arrives, cut anywhere (a comparison piece is 64 KiB).
  for (size_t cut : {size_t{0}, size_t{1}, size_t{65536}, size_t{150000}, size_t{199999}}) {
    std::string_view all = bytes, changed = later;
    plat::sameFileCheck whole(path), different(path), past(path);
    for (auto* c : {&whole, &past}) c->compare(all.substr(0, cut));
    whole.compare(all.substr(cut));
    different.compare(changed.substr(0, cut));
    different.compare(changed.substr(cut));
    past.compare(all.substr(cut));
    past.compare("x");
    EXPECT_FALSE(different.touchIfAllSame()) << cut;
    EXPECT_FALSE(past.touchIfAllSame()) << cut;
    EXPECT_EQ(std::filesystem::last_write_time(p), old) << "nothing marked, cut at " << cut;
    EXPECT_TRUE(whole.touchIfAllSame()) << cut;
    EXPECT_GT(std::filesystem::last_write_time(p), old + std::chrono::hours(2));
    std::filesystem::last_write_time(p, old);
  }

  // Another file put in place at the name while the pieces come is not marked.
  {
    plat::sameFileCheck check(path);
    check.compare(std::string_view(bytes).substr(0, 1000));
    std::string other = plat::joinPath(dir, "other.json");
    ASSERT_TRUE(plat::writeFileDurable(other, bytes));
    std::filesystem::last_write_time(plat::fsPath(other), old);
    ASSERT_TRUE(plat::replaceFile(other, path));
    check.compare(std::string_view(bytes).substr(1000));
    (void)check.touchIfAllSame();  // the file it opened may be marked, never the new one
    EXPECT_EQ(std::filesystem::last_write_time(p), old);
  }

  ASSERT_TRUE(plat::touchIfSame(path, bytes));
  EXPECT_GT(std::filesystem::last_write_time(p), old + std::chrono::hours(2));
  EXPECT_EQ(contentOf(path), bytes);
}

TEST(FileWriters, ReadsKeepTheSystemsReason) {
  const std::string dir = testenv::freshDir("reads");
  const std::string missing = plat::joinPath(dir, "missing.json");
  for (auto* read : {&plat::readFile, &plat::readPlainFile}) {
    auto r = read(missing);
    ASSERT_FALSE(r);
    std::string head = "open " + missing + ": ";
    EXPECT_EQ(r.error().rfind(head, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), head.size()) << "a reason follows";
  }
  auto folder = plat::readPlainFile(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("open " + dir + ": ", 0), 0u) << folder.error();
  const std::string file = plat::joinPath(dir, "plain.json");
  ASSERT_TRUE(plat::writeFileDurable(file, "{\"a\":1}"));
  EXPECT_EQ(plat::readPlainFile(file).value_or("<failed>"), "{\"a\":1}");
}

}  // namespace
