// The real executable killed in the middle of a stream of data saves, again and
// again: the data file must always hold one complete value that was sent, and at
// least the last one that was acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "core/appinfo.h"
#include "core/jsonrules.h"
#include "core/prefs.h"
#include "server/server.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "storage/workdata.h"
#include "support/echorecords.h"
#include "support/selfinstall.h"
#include "support/e2e.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "core/patterns.h"

using namespace core;
using namespace srv;
using namespace storage;

namespace {
using testenv::fixedPort;
constexpr int rounds = 20;
using testenv::onWindows;

// Values of several sizes, so that a kill lands in writes of every length.
std::string value(int round, int i) {
  static const size_t pads[] = {8, 4000, 60000, 250000};
  std::string v = "{\"round\": " + std::to_string(round) + ", \"i\": " + std::to_string(i) + ", \"pad\": \"";
  v.append(pads[static_cast<size_t>(i) % std::size(pads)], static_cast<char>('a' + i % 26));
  v += "\"}";
  return v;
}

// The round and number of a stored value, when it is one whole JSON object.
std::optional<std::pair<int, int>> identify(const std::string& text) {
  auto raw = firstValueText(text);
  if (!raw || raw->size() != text.size()) return std::nullopt;
  auto v = parseFirstValue(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto& o = v->get_object();
  if (!o.contains("round") || !o.contains("i") || !o.at("round").is_int64() || !o.at("i").is_int64())
    return std::nullopt;
  return std::pair{static_cast<int>(o.at("round").get_int64()), static_cast<int>(o.at("i").get_int64())};
}

std::string tokenOnPort() {
  auto r = testserver::call(fixedPort, "GET", "/", "", {}, "<auto>", 4000);
  boost::smatch m;
  if (r.failed || r.status != 200 || !boost::regex_search(r.body, m, patterns().pageToken)) return "";
  return m[1];
}

using testenv::portFree;

using testenv::waitUntil;

TEST(DataCrash, EveryKillLeavesOneCompleteValueThatWasSent) {
  testenv::isolateProfile();
  ASSERT_TRUE(waitUntil(portFree, 15000)) << "port " << fixedPort << " is held by something else";

  // A recording program stands in for every browser, so no real window opens.
  std::string echoDir = testenv::freshDir("echo");
  std::vector<std::pair<std::string, std::string>> env = {{"QV_ECHO_DIR", echoDir}};
  std::string fake = testenv::toolPath("argecho");
  if (onWindows()) {
    std::string x86 = testenv::freshDir("pf86"), pf = testenv::freshDir("pf");
    env.push_back({"ProgramFiles(x86)", x86});
    env.push_back({"ProgramFiles", pf});
    ASSERT_TRUE(testenv::copyProgram(fake, plat::joinPath(x86, R"(Microsoft\Edge\Application\msedge.exe)")));
  } else {
    std::string bin = testenv::freshDir("bin");
    env.push_back({"PATH", bin});
    ASSERT_TRUE(testenv::copyProgram(fake, plat::joinPath(bin, "chromium")));
    ASSERT_TRUE(testenv::copyProgram(fake, plat::joinPath(bin, "xdg-open")));
  }
  // Started as the installed copy, which serves instead of handing over to one.
  std::string program = testenv::placeInstalled(testenv::builtProgram(), plat::getEnv("LOCALAPPDATA"));
  ASSERT_FALSE(program.empty());

  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = plat::startProcess({.program = program, .env = env});
    ASSERT_TRUE(child) << child.error();
    std::string token;
    bool up = waitUntil([&] { return !(token = tokenOnPort()).empty(); }, 30000);
    // Under Wine a program whose parent is killed while starting it can hang for
    // good, so the window's stand-in must have run before the kills begin.
    size_t windows = static_cast<size_t>(round) + 1;
    bool windowOpened = up && testenv::waitEchoRecords(echoDir, windows, 30000).size() >= windows;
    if (!up || !windowOpened) {
      plat::killProcess(*child);
      plat::waitProcess(*child, 20000);
      FAIL() << (up ? "the program opened no window" : "the program did not serve its page");
    }

    std::atomic<bool> stop{false};
    std::atomic<int> acked{-1};  // the last save answered with ok
    std::thread writer([&] {
      for (int i = 0; !stop; ++i) {
        auto r = testserver::call(fixedPort, "POST", "/api/data", value(round, i), {{"X-Token", token}});
        if (r.status == 200 && r.body == "{\"ok\":true}\n") acked = i;
        else if (r.failed) break;  // the program is gone
      }
    });
    // Kill at a random moment once a few saves went through.
    bool saving = waitUntil([&] { return acked >= 2; }, 30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
    plat::killProcess(*child);
    auto code = plat::waitProcess(*child, 20000);
    stop = true;
    writer.join();
    plat::releaseProcess(*child);
    ASSERT_TRUE(saving) << "no saves were acknowledged";
    ASSERT_TRUE(code.has_value()) << "the program did not end when killed";
    int last = acked;

    auto text = plat::readFile(dataPath());
    ASSERT_TRUE(text) << "data file missing after the kill";
    auto id = identify(*text);
    ASSERT_TRUE(id) << "data file is not one whole value (" << text->size() << " bytes)";
    EXPECT_EQ(*text, value(id->first, id->second)) << "stored bytes differ from what was sent";
    EXPECT_EQ(id->first, round);
    // The writer waits for each answer, so only the save after the last
    // acknowledged one can have been in flight.
    EXPECT_TRUE(id->second == last || id->second == last + 1) << id->second << " vs acknowledged " << last;

    // The day's backup is whole too, whenever it was written.
    auto backup = plat::readFile(plat::joinPath(backupDir(), "data-" + today() + ".json"));
    if (backup) {
      auto b = identify(*backup);
      ASSERT_TRUE(b) << "backup is not one whole value";
      EXPECT_EQ(*backup, value(b->first, b->second));
    }
    ASSERT_TRUE(waitUntil(portFree, 20000)) << "the killed program still holds the port";
  }
}

}  // namespace
