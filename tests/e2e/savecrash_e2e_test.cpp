// Every file the program keeps, saved all at once by its own save functions (the
// savestorm tool) and killed at a random moment (SIGKILL; TerminateProcess under
// Wine), round after round: prefs.json, hub.json, data.json with its backup,
// draft.json and catalog.json each hold one whole value that was sent, and the
// installed program is one whole copy of the two that are swapped in turn, never
// missing and never torn.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/calendar.h"
#include "core/folders.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "hub/catalog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "storage/workdata.h"
#include "support/e2e.h"
#include "support/echorecords.h"
#include "support/fakepeer.h"
#include "support/testenv.h"

using namespace core;

namespace {
constexpr int rounds = 200;
// The kill comes this long (at most) after every kind of file was saved once.
constexpr int latestKillMs = 150;

struct mark {
  int round = -1, i = -1;
};

std::optional<std::int64_t> intIn(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || !v->is_int64()) return std::nullopt;
  return v->get_int64();
}

// A data or draft value as the tool sends it: one JSON object, nothing after it,
// whose filler has the length and the letter that its number gives.
std::optional<mark> wholeRaw(const std::string& text, const std::string& kind) {
  auto raw = firstValueText(text);
  if (!raw || raw->size() != text.size()) return std::nullopt;
  auto v = parseFirstValue(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto& o = v->get_object();
  auto round = intIn(o, "round"), i = intIn(o, "i"), n = intIn(o, "n");
  auto* k = o.if_contains("kind");
  auto* pad = o.if_contains("pad");
  if (!round || !i || !n || !k || !k->is_string() || k->get_string() != kind || !pad || !pad->is_string())
    return std::nullopt;
  std::string expected(static_cast<size_t>(*n), static_cast<char>('a' + *i % 26));
  if (pad->get_string() != expected) return std::nullopt;
  return mark{static_cast<int>(*round), static_cast<int>(*i)};
}

// A map the tool made: one marker "<tag>-<round>-<i>-<n>" and its n filler keys.
std::optional<mark> wholeMap(const std::map<std::string, bool>& m, const std::string& tag) {
  std::optional<mark> found;
  size_t n = 0;
  std::string padPrefix;
  for (auto& [key, on] : m) {
    if (!on || !key.starts_with(tag + "-")) continue;
    if (found) return std::nullopt;  // two markers: a mix of two saves
    int r = -1, i = -1;
    unsigned long count = 0;
    if (std::sscanf(key.c_str() + tag.size() + 1, "%d-%d-%lu", &r, &i, &count) != 3) return std::nullopt;
    found = mark{r, i};
    n = count;
    padPrefix = "pad-" + std::to_string(r) + "-" + std::to_string(i) + "-";
  }
  if (!found) return std::nullopt;
  size_t pads = 0;
  for (auto& [key, on] : m)
    if (key.starts_with(padPrefix)) ++pads;
  if (pads != n || m.size() != n + 1) return std::nullopt;
  return found;
}

// prefs.json as savePrefs writes what it holds.
std::optional<mark> wholePrefs(const std::string& text) {
  Prefs p;
  if (!decodeJSON(text, p) || encodePrefs(p) != text) return std::nullopt;
  auto m = wholeMap(p.seen, "p");
  if (!m || p.accepted != (m->i % 2 == 0)) return std::nullopt;
  return m;
}

// hub.json as saveHub writes what it holds, with at most the program's record.
std::optional<mark> wholeHub(const std::string& text, std::string& why) {
  hub::hubData h = hub::decodeHub(text);
  std::optional<mark> m;
  if (hub::encodeHub(h) != text) {
    why = "not what saveHub writes for it";
  } else if (!(m = wholeMap(h.Fav, "h"))) {
    why = "the favourites are not one save's";
  } else if (h.Desktop != (m->i % 2 == 0)) {
    why = "the desktop choice is not that save's";
    m.reset();
  }
  for (auto& [id, rec] : h.Installed)
    if (m && (id != "crashed" || rec.File != "crashed.exe" || rec.Name != "crashed")) {
      why = "a record the tool never wrote";
      m.reset();
    }
  return m;
}

std::string catalogBody(size_t pad) {
  return R"({"list":[{"id":"crashed","name":"crashed","url":"downloads/crashed.exe","download":true}],"pad":")" +
         std::string(pad, 'c') + "\"}";
}

testserver::peerAnswer programAnswer(std::uint64_t size) {
  testserver::peerAnswer a;
  a.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
           "\r\nConnection: close\r\n\r\nMZ";
  a.filler = size - 2;
  return a;
}
std::string programBytes(size_t size) { return "MZ" + std::string(size - 2, 'x'); }

TEST(SaveCrash, EveryKillLeavesWholeFilesAndAWholeProgram) {
  testenv::isolateProfile();
  const std::vector<std::string> catalogs = {catalogBody(10), catalogBody(30000), catalogBody(200000)};
  const std::vector<size_t> sizes = {110000, 230000};
  std::vector<std::unique_ptr<testserver::fakePeer>> peers;
  std::vector<std::string> args = {"<round>", "<ready>"};
  for (auto& c : catalogs) {
    peers.push_back(std::make_unique<testserver::fakePeer>(testserver::httpAnswer(200, c)));
    args.push_back("http://" + peers.back()->address());
  }
  for (size_t s : sizes) {
    peers.push_back(std::make_unique<testserver::fakePeer>(programAnswer(s)));
    args.push_back("http://" + peers.back()->address());
  }
  for (auto& p : peers) ASSERT_TRUE(p->ok());
  const std::set<std::string> catalogSet(catalogs.begin(), catalogs.end());
  const std::set<std::string> programSet = {programBytes(sizes[0]), programBytes(sizes[1])};

  const std::string storm = testenv::toolPath("savestorm");
  const std::string readyDir = testenv::freshDir("storm");
  const std::string program = hub::appExe("crashed", "crashed.exe");
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> killAfter(0, latestKillMs);
  int swapsSeen = 0;  // rounds whose kill found a ".old" or ".part" beside the program
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    args[0] = std::to_string(round);
    args[1] = plat::joinPath(readyDir, "ready-" + std::to_string(round));
    testenv::runningProgram tool;
    auto child = plat::startProcess({.program = storm, .args = args});
    ASSERT_TRUE(child) << child.error();
    tool.child = *child;
    ASSERT_TRUE(testenv::waitUntil([&] { return plat::fileExists(args[1]); }, 60000, 5))
        << "the tool never saved every file";
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfter(rng)));
    plat::killProcess(*tool.child);
    ASSERT_TRUE(tool.waitExit(20000)) << "the tool did not end when killed";
    plat::closeProcess(*tool.child);

    auto text = [](const std::string& path) { return plat::readFile(path).value_or("<absent>"); };
    std::string why;
    auto prefs = wholePrefs(text(plat::joinPath(configDir(), "prefs.json")));
    ASSERT_TRUE(prefs) << "prefs.json is not one whole save";
    EXPECT_EQ(prefs->round, round);
    auto hubFile = wholeHub(text(hub::hubPath()), why);
    ASSERT_TRUE(hubFile) << "hub.json: " << why;
    EXPECT_EQ(hubFile->round, round);
    auto data = wholeRaw(text(storage::dataPath()), "data");
    ASSERT_TRUE(data) << "data.json is not one whole save";
    EXPECT_EQ(data->round, round);
    auto draft = wholeRaw(text(storage::draftPath()), "draft");
    ASSERT_TRUE(draft) << "draft.json is not one whole save";
    EXPECT_EQ(draft->round, round);
    auto backup = wholeRaw(text(plat::joinPath(storage::backupDir(), "data-" + today() + ".json")), "data");
    ASSERT_TRUE(backup) << "the day's backup is not one whole save";
    EXPECT_TRUE(catalogSet.count(text(hub::catalogCache()))) << "catalog.json is not one whole catalog";
    std::string now = text(program);
    ASSERT_TRUE(programSet.count(now)) << "the installed program is " << (now == "<absent>" ? "missing" : "torn")
                                       << " (" << now.size() << " bytes)";
    if (plat::fileExists(program + ".old") || plat::fileExists(program + ".part")) ++swapsSeen;
  }
  // Not a condition of the test (where the kills land is chance), a sign of what it covered.
  RecordProperty("killsBesideAnUnfinishedInstall", swapsSeen);
}

}  // namespace
