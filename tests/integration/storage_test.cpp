// Work storage through the real server: the draft, the data file and its daily
// backups, work files and CSV files in the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>

#include "core/appinfo.h"
#include "core/folders.h"
#include "core/frame.h"
#include "core/jsonrules.h"
#include "core/launch.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "storage/workdata.h"
#include "support/launchrecorder.h"
#include "support/seams.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;
using namespace storage;

namespace {
using testserver::api;

const std::string okBody = "{\"ok\":true}\n";

using testserver::errorOf;
using testserver::pathOf;
std::string contentOf(const std::string& path) { return plat::readFile(path).value_or("<unreadable>"); }

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A JSON string of n copies of c (appended: GCC 12 warns falsely about "text" + std::string).
std::string longString(size_t n, char c) {
  std::string s = "\"";
  s.append(n, c);
  s += '"';
  return s;
}

std::string configFile(const std::string& name) { return plat::joinPath(configDir(), name); }
std::string backupFile(const std::string& day) { return plat::joinPath(backupDir(), "data-" + day + ".json"); }

// Distinct, increasing days: 2025-01-01, 2025-01-02, ...
std::string dayText(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2025-%02d-%02d", 1 + i / 28, 1 + i % 28);
  return buf;
}

// True when the user's Documents resolves inside this test's own profile (the
// test profile fixes it there; under Wine the system's answer would be the
// prefix's folder, shared by every test process).
bool documentsIsolated() {
  std::string root = testenv::profileRoot();
  return !root.empty() && documentsDir().starts_with(root);
}

class Storage : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    day.set(2025, 3, 7);
    // Records launches instead of starting a file manager or a program.
    recorder.emplace();
  }
  void TearDown() override { recorder.reset(); }
  // The day of dayText(i).
  void setDay(int i) { day.set(2025, 1 + i / 28, 1 + i % 28); }
  std::vector<plat::processOptions> launched() { return recorder->launches(); }
  static bool mentions(const plat::processOptions& o, const std::string& text) {
    return std::any_of(o.args.begin(), o.args.end(), [&](auto& a) { return a.find(text) != std::string::npos; });
  }
  std::string outFile(const std::string& name) { return plat::joinPath(outputDir(), name); }

  int port = testserver::start();
  std::optional<testenv::launchRecorder> recorder;
  testenv::seamSlot<ScopedTodayForTests> day;
};

class SavedFiles : public Storage {
 protected:
  void SetUp() override {
    Storage::SetUp();
    // The profile's isolation puts Documents inside it; a save must never reach
    // a folder of the machine's.
    ASSERT_TRUE(documentsIsolated()) << "Documents is outside the test profile: " << documentsDir();
  }
};

// ---- draft and data file

TEST_F(Storage, DraftAndDataStoreTheFirstValueByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"  {\"a\" : [1, 2.50, 1e2],  \"s\":\"\\u05d0<\"}  ", "{\"a\" : [1, 2.50, 1e2],  \"s\":\"\\u05d0<\"}"},
      {"{\"first\":1} {\"second\":2}", "{\"first\":1}"},
      {"[1,2][3]", "[1,2]"},
      {"12 trailing words", "12"},
      {"\"text\"", "\"text\""},
      {"-0.0", "-0.0"},
      {"\n\ttrue\n", "true"},
  };
  for (auto& [body, stored] : cases) {
    auto d = api("/api/draft", body);
    EXPECT_EQ(d.status, 200) << body;
    EXPECT_EQ(d.body, okBody);
    EXPECT_EQ(contentOf(configFile("draft.json")), stored) << body;
    auto s = api("/api/data", body);
    EXPECT_EQ(s.body, okBody) << body;
    EXPECT_EQ(contentOf(dataPath()), stored) << body;
  }
  // A GET carries a body too; the method is the frame's business.
  EXPECT_EQ(api("/api/data", "[7]", "GET").body, okBody);
  EXPECT_EQ(contentOf(dataPath()), "[7]");
  EXPECT_FALSE(plat::fileExists(dataPath() + ".tmp"));
}

TEST_F(Storage, NullIsStoredAndReadBackAsNull) {
  ASSERT_EQ(api("/api/data", "{\"x\":1}").status, 200);
  ASSERT_EQ(api("/api/data", "null").status, 200);
  ASSERT_EQ(api("/api/draft", "null").status, 200);
  EXPECT_EQ(contentOf(dataPath()), "null");
  // The day's backup keeps the first value of the day, not the null.
  EXPECT_EQ(contentOf(backupFile("2025-03-07")), "{\"x\":1}");
  // The state answer makes the output folder, so it is asked only where that is safe.
  if (!documentsIsolated()) return;
  auto state = parseFirstValue(api("/api/state").body);
  ASSERT_TRUE(state && state->is_object());
  EXPECT_TRUE(state->get_object().at("data").is_null());
  EXPECT_TRUE(state->get_object().at("draft").is_null());
}

TEST_F(Storage, BodiesThatAreNotJSONChangeNothing) {
  ASSERT_EQ(api("/api/draft", "\"kept\"").status, 200);
  ASSERT_EQ(api("/api/data", "\"kept\"").status, 200);
  for (std::string body : {"", "   ", "nul", "{", "{\"a\":}", "]", "'x'", "{\"a\":1,}", "\"\xff\""}) {
    for (const char* path : {"/api/draft", "/api/data"}) {
      auto r = api(path, body);
      EXPECT_EQ(r.status, 400) << path << " " << body;
      EXPECT_EQ(errorOf(r), badDataMessage) << path << " " << body;
    }
  }
  EXPECT_EQ(api("/api/data", "", "GET").status, 400);
  EXPECT_EQ(contentOf(configFile("draft.json")), "\"kept\"");
  EXPECT_EQ(contentOf(dataPath()), "\"kept\"");
  EXPECT_EQ(namesIn(backupDir()), std::vector<std::string>{"data-2025-03-07.json"});
}

TEST_F(Storage, ALargeValueIsStoredAndAnOversizedBodyIsRefused) {
  // Tens of megabytes through the loopback take a while under Wine.
  auto bigCall = [](const std::string& path, const std::string& body) {
    return testserver::call(testserver::start(), "POST", path, body, {{"X-Token", pageToken}}, "<auto>", 120000);
  };
  std::string big = longString(39u << 20, 'x');
  auto r = bigCall("/api/data", big);
  ASSERT_EQ(r.body, okBody);
  EXPECT_EQ(plat::fileSize(dataPath()), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(plat::fileSize(backupFile("2025-03-07")), static_cast<std::int64_t>(big.size()));

  auto refused = bigCall("/api/data", longString((40u << 20) + 16, 'y'));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(errorOf(refused), badDataMessage);
  EXPECT_EQ(plat::fileSize(dataPath()), static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(api("/api/ping").body, okBody);
}

TEST_F(Storage, TheDeepestAllowedNestingIsStoredAndReadBack) {
  // 10,000 levels are accepted, one more is not; each request runs on a task of
  // its own, whose stack must hold the walk through all of them.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  ASSERT_EQ(api("/api/data", " " + deep + " ").body, okBody);
  EXPECT_EQ(contentOf(dataPath()), deep);
  const std::string tooDeep = std::string(10001, '[') + std::string(10001, ']');
  auto r = api("/api/draft", tooDeep);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), badDataMessage);
  if (!documentsIsolated()) return;
  EXPECT_EQ(api("/api/state").body.rfind("{\"data\":" + deep + ",", 0), 0u);
}

TEST_F(Storage, FailedWritesReportTheirOwnTexts) {
  // A folder in the place of the file makes the final rename fail.
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(configFile("draft.json"), "inside")));
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(dataPath(), "inside")));
  auto d = api("/api/draft", "1");
  EXPECT_EQ(d.status, 400);
  std::string draftError = errorOf(d);
  EXPECT_FALSE(draftError.empty());
  EXPECT_NE(draftError, badDataMessage);
  EXPECT_NE(draftError, saveFailedMessage);

  auto s = api("/api/data", "1");
  EXPECT_EQ(s.status, 400);
  EXPECT_EQ(errorOf(s), saveFailedMessage);
  // No backup of a save that failed.
  EXPECT_FALSE(plat::fileExists(backupDir()));
}

// ---- data saves big enough to be checked and written while the body arrives

// Rows of a page's data, Hebrew text and numbers, about `bytes` long.
std::string pageRows(size_t bytes, int mark) {
  std::string s = "{\"mark\":" + std::to_string(mark) + ",\"rows\":[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i) + ",\"title\":\"שורה " + std::to_string(i) + " <b>\",\"n\":1.50}";
  }
  return s + "]}";
}

// The temporary files in the configuration folder and the backups folder.
std::vector<std::string> tempsLeft() {
  std::vector<std::string> out;
  for (auto dir : {configDir(), backupDir()})
    for (auto& n : namesIn(dir))
      if (n.ends_with(".tmp")) out.push_back(n);
  return out;
}

TEST_F(Storage, AFollowedSaveStoresTheFirstValueAndItsBackup) {
  ASSERT_GE(pageRows(followedFrom, 0).size(), followedFrom);
  const std::string first = pageRows(4 * followedFrom, 1), second = pageRows(3 * followedFrom, 2);
  ASSERT_EQ(api("/api/data", " \r\n" + first + "\n{\"ignored\":true}").body, okBody);
  EXPECT_EQ(contentOf(dataPath()), first);
  EXPECT_EQ(contentOf(backupFile("2025-03-07")), first) << "the first save of a day is its backup";
  ASSERT_EQ(api("/api/data", second).body, okBody);
  EXPECT_EQ(contentOf(dataPath()), second);
  EXPECT_EQ(contentOf(backupFile("2025-03-07")), first);
  EXPECT_EQ(tempsLeft(), std::vector<std::string>{});
  // Big enough to be checked in two parts, each writing its own part of the file.
  const std::string big = pageRows(40 * followedFrom, 3);
  ASSERT_EQ(api("/api/data", big + " ").body, okBody);
  EXPECT_EQ(contentOf(dataPath()), big);
  EXPECT_EQ(tempsLeft(), std::vector<std::string>{});
}

TEST_F(Storage, AFollowedBodyThatIsNotAValueChangesNothing) {
  const std::string kept = pageRows(2 * followedFrom, 1);
  ASSERT_EQ(api("/api/data", kept).body, okBody);
  const std::string doc = pageRows(4 * followedFrom, 2);
  // Checked in two parts: broken in the first, in the second, and at the end.
  const std::string big = pageRows(40 * followedFrom, 2);
  const std::string broken[] = {
      doc.substr(0, doc.size() - 1),                                        // not closed
      doc.substr(0, doc.size() / 2) + "\xff" + doc.substr(doc.size() / 2),  // broken UTF-8 halfway
      "[" + doc + ",]",                                                     // a comma too many at the end
      big.substr(0, big.size() / 5) + "\xff" + big.substr(big.size() / 5),
      big.substr(0, big.size() / 10 * 9) + "\xff" + big.substr(big.size() / 10 * 9),
      big.substr(0, big.size() - 1),
  };
  for (auto& body : broken) {
    auto r = api("/api/data", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorOf(r), badDataMessage);
    EXPECT_EQ(contentOf(dataPath()), kept);
    EXPECT_EQ(tempsLeft(), std::vector<std::string>{});
  }
}

TEST_F(Storage, ACutUploadLeavesTheDataFileAndNoTemporaryFile) {
  namespace asio = boost::asio;
  const std::string kept = "{\"kept\":1}";
  ASSERT_EQ(api("/api/data", kept).body, okBody);
  // The second is big enough to be checked in two parts, and is cut in its last quarter.
  for (auto [doc, cut] :
       {std::pair{pageRows(8 * followedFrom, 1), size_t{2}}, {pageRows(40 * followedFrom, 1), size_t{4}}}) {
    {
      asio::io_context io;
      asio::ip::tcp::socket s(io);
      s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
      std::string head = "POST /api/data HTTP/1.1\r\nHost: " + testserver::host() + "\r\nX-Token: " + pageToken +
                         "\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n\r\n";
      asio::write(s, asio::buffer(head + doc.substr(0, doc.size() / cut * (cut - 1))));
      // The save writes what it has checked while it waits for the rest.
      bool writing = false;
      for (int i = 0; i < 1000 && !writing; ++i) {
        writing = !tempsLeft().empty();
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(writing) << "the save wrote nothing while the body came";
    }
    // The connection is gone, and with it the save.
    for (int i = 0; i < 1000 && !tempsLeft().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tempsLeft(), std::vector<std::string>{});
    EXPECT_EQ(contentOf(dataPath()), kept);
    EXPECT_EQ(api("/api/ping").body, okBody);
  }
}

// ---- daily backups

TEST_F(Storage, TheFirstSaveOfADayIsItsBackup) {
  ASSERT_EQ(api("/api/data", "{\"n\":1}").status, 200);
  ASSERT_EQ(api("/api/data", "{\"n\":2}").status, 200);
  EXPECT_EQ(contentOf(dataPath()), "{\"n\":2}");
  EXPECT_EQ(contentOf(backupFile("2025-03-07")), "{\"n\":1}");
  day.set(2025, 3, 8);
  ASSERT_EQ(api("/api/data", "{\"n\":333}").status, 200);
  EXPECT_EQ(contentOf(backupFile("2025-03-08")), "{\"n\":333}");
  EXPECT_EQ(contentOf(backupFile("2025-03-07")), "{\"n\":1}");
  EXPECT_EQ(api("/api/backups").body, "[{\"day\":\"2025-03-08\",\"size\":9},{\"day\":\"2025-03-07\",\"size\":7}]\n");
  // The draft never makes a backup.
  day.set(2025, 3, 9);
  ASSERT_EQ(api("/api/draft", "5").status, 200);
  EXPECT_FALSE(plat::fileExists(backupFile("2025-03-09")));
}

TEST_F(Storage, BackupsListIsEmptyWithoutAFolder) {
  EXPECT_EQ(api("/api/backups").body, "[]\n");
  EXPECT_EQ(api("/api/backups", "{\"ignored\":true}", "GET").body, "[]\n");
}

TEST_F(Storage, FortyBackupsStayAndOtherDataNamesCount) {
  // Two entries that are not daily backups but begin with "data-" and sort first,
  // and one that does not begin with "data-".
  ASSERT_TRUE(plat::makeDirs(backupDir()));
  ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(backupDir(), "data-0000.txt"), "x"));
  ASSERT_TRUE(plat::makeDirs(plat::joinPath(backupDir(), "data-0001.json")));
  ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(backupDir(), "notes.json"), "{}"));

  for (int i = 0; i < 39; ++i) {
    setDay(i);
    ASSERT_EQ(api("/api/data", std::to_string(i)).status, 200);
  }
  auto names = namesIn(backupDir());
  EXPECT_EQ(names.size(), 41u);  // 40 "data-" names and notes.json
  EXPECT_FALSE(plat::fileExists(plat::joinPath(backupDir(), "data-0000.txt")));
  // Listed: the .json names only, newest first; the folder is listed with size 0.
  auto list = parseFirstValue(api("/api/backups").body);
  ASSERT_TRUE(list && list->is_array());
  auto& a = list->get_array();
  ASSERT_EQ(a.size(), 40u);
  EXPECT_EQ(a.front().at("day").as_string(), dayText(38));
  EXPECT_EQ(a.front().at("size").as_int64(), 2);
  EXPECT_EQ(a.back().at("day").as_string(), "0001");
  EXPECT_EQ(a.back().at("size").as_int64(), 0);

  setDay(39);
  ASSERT_EQ(api("/api/data", "39").status, 200);
  EXPECT_FALSE(plat::fileExists(plat::joinPath(backupDir(), "data-0001.json")));
  setDay(40);  // the 41st day with a backup
  ASSERT_EQ(api("/api/data", "40").status, 200);
  names = namesIn(backupDir());
  std::vector<std::string> expected;
  for (int i = 1; i <= 40; ++i) expected.push_back("data-" + dayText(i) + ".json");
  expected.push_back("notes.json");
  EXPECT_EQ(names, expected);
  // A later save on the same day trims nothing more.
  ASSERT_EQ(api("/api/data", "41").status, 200);
  EXPECT_EQ(namesIn(backupDir()), expected);
}

TEST_F(Storage, ABackupIsReadBackCompactly) {
  ASSERT_EQ(api("/api/data", "{ \"n\" : 1.50, \"t\" : \"a <b>\" }").status, 200);
  auto r = api("/api/backupread", "{\"day\":\"2025-03-07\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"n\":1.50,\"t\":\"a \\u003cb\\u003e\"}\n");
  EXPECT_EQ(api("/api/backupread", "{\"DAY\":\"2025-03-07\",\"other\":1}").body, r.body);
}

TEST_F(Storage, EveryFailureToReadABackupIsNotFound) {
  ASSERT_EQ(api("/api/data", "1").status, 200);
  ASSERT_TRUE(plat::writeFileDurable(backupFile("2025-03-09"), "{\"cut\":"));
  ASSERT_TRUE(plat::writeFileDurable(backupFile("2025-03-10"), "{} {}"));
  ASSERT_TRUE(plat::makeDirs(backupFile("2025-03-11")));
  ASSERT_TRUE(plat::writeFileDurable(plat::joinPath(backupDir(), "data-2025-3-07.json"), "1"));
  const std::string bodies[] = {
      "{\"day\":\"2025-3-07\"}",
      "{\"day\":\"2025-03-7\"}",
      "{}",
      "{\"day\":\"2025-03-08\"}",
      "{\"day\":\"2025-03-09\"}",
      "{\"day\":\"2025-03-10\"}",
      "{\"day\":\"2025-03-11\"}",
      "{\"day\":20250307}",
      "{\"day\":\"2025-03-07\\n\"}",
      "{\"day\":\" 2025-03-07\"}",
      "{\"day\":\"../data-2025-03-07\"}",
      "{\"day\":\"\u0662025-03-07\"}",
      "not json",
      "",
      "[\"2025-03-07\"]",
  };
  for (auto& b : bodies) {
    auto r = api("/api/backupread", b);
    EXPECT_EQ(r.status, 400) << b;
    EXPECT_EQ(errorOf(r), notFoundMessage) << b;
  }
  EXPECT_EQ(api("/api/backupread", "{\"day\":\"2025-03-07\"}").body, "1\n");
}

// ---- saved files (in the output folder under Documents)

TEST_F(SavedFiles, WorkFilesGetNumberedNamesAndAFreedNameIsReused) {
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto r = api("/api/backupfile", "{\"name\":\"Velmaro\",\"data\": { \"i\" : " + std::to_string(i) + " } }");
    ASSERT_EQ(r.status, 200) << r.body;
    paths.push_back(pathOf(r));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{outFile("Velmaro.quorvi"), outFile("Velmaro (2).quorvi"),
                                             outFile("Velmaro (3).quorvi")}));
  EXPECT_EQ(contentOf(paths[1]), "{ \"i\" : 1 }");
  ASSERT_TRUE(plat::removeFile(paths[1]));
  EXPECT_EQ(pathOf(api("/api/backupfile", "{\"name\":\"Velmaro\",\"data\":9}")), paths[1]);
  EXPECT_EQ(contentOf(paths[0]), "{ \"i\" : 0 }");
  EXPECT_EQ(contentOf(paths[1]), "9");
  EXPECT_EQ(contentOf(paths[2]), "{ \"i\" : 2 }");
  // The file manager is shown the new file.
  auto l = launched();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_TRUE(mentions(l.back(), outputDir()));
}

TEST_F(SavedFiles, SavedNamesAreMadeSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"\"", "Velmaro.quorvi"},
      {"\"  ?*<> \\t \"", "Velmaro (2).quorvi"},
      {"\"\\u05d3\\u05d5\\u05d7: \\u05d9\\u05e0\\u05d5\\u05d0\\u05e8/\\u05e4\\u05d1\\u05e8\\u05d5\\u05d0\\u05e8?\"",
       "דוח ינואר פברואר.quorvi"},
      {longString(500, 'n'), std::string(60, 'n').append(".quorvi")},
      {"\"report . .\"", "report.quorvi"},
      {"\"CON\"", "CON_.quorvi"},
      {"\"nul\"", "nul_.quorvi"},
      {"\"com1.backup\"", "com1_.backup.quorvi"},
      {"null", "Velmaro (3).quorvi"},
  };
  for (auto& [name, file] : cases) {
    auto r = api("/api/backupfile", "{\"name\":" + name + ",\"data\":[1]}");
    EXPECT_EQ(pathOf(r), outFile(file)) << name << " " << r.body;
    // The file really is in the folder under that name (not sent to a device).
    EXPECT_EQ(contentOf(outFile(file)), "[1]") << name;
  }
  EXPECT_EQ(namesIn(outputDir()).size(), std::size(cases));
}

TEST_F(SavedFiles, WorkFileDataIsOptionalAndKeptAsSent) {
  auto none = api("/api/backupfile", "{\"name\":\"a\"}");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(plat::fileSize(pathOf(none)), 0);
  auto null = api("/api/backupfile", "{\"NAME\":\"b\",\"Data\":null}");
  EXPECT_EQ(pathOf(null), outFile("b.quorvi"));
  EXPECT_EQ(contentOf(outFile("b.quorvi")), "null");
  auto text = api("/api/backupfile", "{\"data\" : \"\\u05d0 \\\"q\\\"\" , \"name\":\"c\"} trailing");
  EXPECT_EQ(contentOf(pathOf(text)), "\"\\u05d0 \\\"q\\\"\"");
}

TEST_F(SavedFiles, UnreadableSaveRequestsWriteNothing) {
  const std::string bodies[] = {
      "{\"name\":5,\"data\":1}",
      "{\"name\":[\"a\"]}",
      "{\"name\":\"a\",\"data\":}",
      "[1]",
      "\"name\"",
      "not json",
      "",
      "{\"name\":\"a\",\"text\":5}",
  };
  for (auto& b : bodies) {
    for (const char* path : {"/api/backupfile", "/api/csv"}) {
      auto r = api(path, b);
      // The work file ignores "text", so that one body is valid there.
      if (std::string(path) == "/api/backupfile" && b == "{\"name\":\"a\",\"text\":5}") continue;
      EXPECT_EQ(r.status, 400) << path << " " << b;
      EXPECT_EQ(errorOf(r), badDataMessage) << path << " " << b;
    }
  }
  EXPECT_EQ(namesIn(outputDir()), std::vector<std::string>{"a.quorvi"});
  EXPECT_EQ(launched().size(), 1u);
}

TEST_F(SavedFiles, CSVFilesBeginWithTheByteOrderMark) {
  auto empty = api("/api/csv", "{\"name\":\"t\",\"text\":\"\"}");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(pathOf(empty), outFile("t.csv"));
  EXPECT_EQ(contentOf(outFile("t.csv")), "\xEF\xBB\xBF");
  auto none = api("/api/csv", "{\"name\":\"t\"}");
  EXPECT_EQ(contentOf(pathOf(none)), "\xEF\xBB\xBF");
  auto r = api("/api/csv", "{\"name\":\"\",\"text\":\"a,\\u05d1\\r\\nc;d\\n\"}");
  EXPECT_EQ(pathOf(r), outFile("Velmaro.csv"));
  EXPECT_EQ(contentOf(outFile("Velmaro.csv")),
            "\xEF\xBB\xBF"
            "a,\u05d1\r\nc;d\n");
  // The new file is opened with its program.
  auto l = launched();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_TRUE(mentions(l.back(), outFile("Velmaro.csv")));
}

TEST_F(SavedFiles, FolderOpensTheOutputFolder) {
  auto r = api("/api/folder", "anything");
  EXPECT_EQ(r.body, okBody);
  EXPECT_TRUE(plat::isDirectory(plat::joinPath(documentsDir(), appInfo.Folder)));
  auto l = launched();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(mentions(l[0], outputDir()));
}

TEST_F(SavedFiles, ConcurrentSavesUnderOneNameGiveDistinctFiles) {
  constexpr int n = 20;
  std::vector<testserver::reply> replies(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back(
        [&, i] { replies[i] = api("/api/backupfile", "{\"name\":\"Velmaro\",\"data\":" + std::to_string(i) + "}"); });
  for (auto& t : threads) t.join();
  std::set<std::string> paths;
  for (int i = 0; i < n; ++i) {
    std::string p = pathOf(replies[i]);
    ASSERT_FALSE(p.empty()) << replies[i].body;
    paths.insert(p);
    EXPECT_EQ(contentOf(p), std::to_string(i)) << p;
  }
  EXPECT_EQ(paths.size(), static_cast<size_t>(n));
  EXPECT_EQ(namesIn(outputDir()).size(), static_cast<size_t>(n));
}

TEST_F(SavedFiles, AnOutputFolderThatIsAFileFailsTheSave) {
  std::string blocker = plat::joinPath(documentsDir(), appInfo.Folder);
  ASSERT_TRUE(plat::writeFileDurable(blocker, "mine"));
  for (const char* path : {"/api/backupfile", "/api/csv"}) {
    auto r = api(path, "{\"name\":\"x\",\"data\":1,\"text\":\"t\"}");
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(errorOf(r), saveFailedMessage) << path;
  }
  EXPECT_EQ(contentOf(blocker), "mine");
  EXPECT_TRUE(launched().empty());
}

}  // namespace
