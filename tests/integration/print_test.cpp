// Print and PDF jobs through the real server: the print page of a job, the print
// window, and PDF runs with a browser that stands in (it records its arguments and
// writes a file of a chosen size) or, where it is installed, the real Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/activity.h"
#include "core/appinfo.h"
#include "core/folders.h"
#include "core/frame.h"
#include "core/jsonrules.h"
#include "core/launch.h"
#include "core/page.h"
#include "document/print.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/httpclient.h"
#include "platform/shell.h"
#include "support/echorecords.h"
#include "support/seams.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;
using namespace doc;

namespace {
using testenv::argList;
using testserver::api;

using testenv::onWindows;

using testserver::errorOf;
using testserver::pathOf;
// Sorted, so that tests can compare the result with a literal list whatever order the folder
// listing comes in.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The job id at the end of a print page address.
std::string jobOf(const std::string& address) {
  // Takes all text after the last "job=", so the id has to be the final parameter:
  // "/kit?auto=1&job=ab" gives "ab". An address without one gives "", which the tests catch by
  // checking for 20 characters or for status 200.
  auto at = address.rfind("job=");
  return at == std::string::npos ? "" : address.substr(at + 4);
}

// A small document program's script: a title and lines of text, in parts.
const std::string testCore = R"JS(var Core = {
  unpack: function (data) { return data === null ? { title: "ריק", lines: [] } : data; },
  kitParts: function (doc, parts) {
    var esc = function (s) {
      return String(s).replace(/[&<>"]/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]; });
    };
    var want = function (p) { return parts === null || parts.indexOf(p) >= 0; };
    var body = "";
    if (want("head")) body += "<h1>" + esc(doc.title) + "</h1>";
    if (want("lines")) body += doc.lines.map(function (l) { return "<p>" + esc(l) + "</p>"; }).join("");
    return { title: doc.title, css: "body { font: 18px 'DejaVu Sans', sans-serif; direction: rtl; } h1 { color: #164; }", body: body };
  }
};)JS";

// Fixture that keeps a print or PDF job off the real desktop: the profile is a test one, launches
// are recorded in `launches`, and the browser is a copied test program found through changed
// environment variables. The usual course of a test is installBrowser or noBrowser, then
// pdfStandIn for PDF runs, then a request, then a look at the launches, the echo records and the
// output folder.
class Print : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    // A variable that a test changes has to be in this list, because TearDown restores just these;
    // one left out would carry over into the tests that follow in the same process.
    for (const char* v : {"PATH", "ProgramFiles(x86)", "ProgramFiles", "QV_ECHO_DIR", "QV_PDF_BYTES", "QV_PDF_SLEEP_MS",
                          "QV_PDF_SLEEP_AFTER_MS", "QV_PDF_EXIT", "QV_PDF_TAKE_NAME"})
      saved[v] = plat::getEnv(v);
    echoDir = testenv::freshDir("echo");
    plat::setEnv("QV_ECHO_DIR", echoDir);
    // Windows and files are recorded instead of opened.
    launcher.set([this](const plat::processOptions& o) {
      // Launches can come from server threads while the test thread reads the list, so both sides
      // take the mutex.
      std::lock_guard lock(launchMu);
      launches.push_back(o);
      return true;
    });
    // A fatal failure in SetUp keeps gtest from running the test body, so no PDF is written to a
    // Documents folder outside the test profile.
    ASSERT_TRUE(documentsDir().starts_with(testenv::profileRoot())) << "Documents is outside the test profile";
  }
  void TearDown() override {
    // The descriptor is global. The real browser test puts a script in Core, and the print page
    // test expects `<script></script>`, which holds only while Core is empty.
    appInfo.Core = {};
    for (auto& [k, v] : saved) plat::setEnv(k, v);
  }

  std::vector<plat::processOptions> launched() {
    // The return value is copied while the lock is held, so the caller can walk its own list even
    // if another launch is recorded meanwhile.
    std::lock_guard lock(launchMu);
    return launches;
  }
  // Waits for at least n launches (the print window opens on a task of its own).
  std::vector<plat::processOptions> waitLaunches(size_t n) {
    // 600 rounds of 10 ms give up after about six seconds. The list is returned even when it is
    // too short, so callers check its size themselves.
    for (int i = 0; i < 600 && launched().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return launched();
  }

  // Puts the test program `tool` where the browser is looked for: Edge in a fake
  // program folder on Windows, Chromium on the search path elsewhere.
  std::string installBrowser(const std::string& tool) {
    std::string path;
    if (onWindows()) {
      std::string pf = testenv::freshDir("pf");
      // Emptied so that an Edge installed on the machine is not found before the copy made below.
      plat::setEnv("ProgramFiles(x86)", "");
      plat::setEnv("ProgramFiles", pf);
      path = plat::joinPath(plat::joinPath(plat::joinPath(plat::joinPath(pf, "Microsoft"), "Edge"), "Application"),
                            "msedge.exe");
    } else {
      std::string bin = testenv::freshDir("bin");
      plat::setEnv("PATH", bin);
      path = plat::joinPath(bin, "chromium");
    }
    EXPECT_TRUE(testenv::copyProgram(testenv::toolPath(tool), path));
    // Proves that the program's own lookup lands on the copy; otherwise the test would go on to
    // exercise some other browser, or none.
    EXPECT_EQ(edgePath(), path);
    return path;
  }
  void noBrowser() {
    plat::setEnv("ProgramFiles(x86)", "");
    plat::setEnv("ProgramFiles", "");
    if (!onWindows()) plat::setEnv("PATH", testenv::freshDir("emptybin"));
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on.
    ASSERT_EQ(edgePath(), "");
  }
  // The stand-in writes `bytes` bytes (none when negative) and exits with `exitCode`.
  void pdfStandIn(long bytes, int exitCode = 0) {
    // Both variables are written on each call, so a loop over cases does not inherit the size or
    // exit code of the case before.
    plat::setEnv("QV_PDF_BYTES", bytes < 0 ? "" : std::to_string(bytes));
    plat::setEnv("QV_PDF_EXIT", std::to_string(exitCode));
  }

  std::string outFile(const std::string& name) { return plat::joinPath(outputDir(), name); }
  // Finds the page address in the newest launch: the text after "--app=" (six characters) for a
  // browser window, or the last argument when the default browser was asked to open it. It waits
  // for just one launch, so a test that makes a second job has to clear `launches` first or it may
  // get the old address back.
  std::string printAddress() {
    auto l = waitLaunches(1);
    if (l.empty()) return "";
    for (auto& a : l.back().args)
      if (a.starts_with("--app=")) return a.substr(6);
    return l.back().args.empty() ? "" : l.back().args.back();
  }
  // The query brings its own "?", so that tests can also send none at all or a bare "?".
  testserver::reply kitPage(const std::string& query, const std::string& method = "GET") {
    return testserver::call(port, method, "/kit" + query);
  }

  // Member initialisers run when the fixture is constructed, so the server is started before SetUp
  // switches to the test profile.
  int port = testserver::start();
  std::map<std::string, std::string> saved;
  std::string echoDir;
  std::mutex launchMu;
  std::vector<plat::processOptions> launches;
  // Declared last and therefore destroyed first, before the mutex and the list that its function
  // reaches through `this`.
  testenv::seamSlot<ScopedLaunchFunctionForTests> launcher;
};

// ---- the print page

TEST_F(Print, ThePrintWindowOpensThePageOfTheJobAtItsSize) {
  std::string browser = installBrowser("argecho");
  auto r = api("/api/print", R"({"data":{"a":1},"parts":["head"]})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  auto l = waitLaunches(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].program, browser);
  std::string address = printAddress();
  // The print window's address carries auto=1; the address given to a PDF run further down does
  // not.
  EXPECT_TRUE(address.starts_with("http://" + listenAddr + "/kit?auto=1&job=")) << address;
  EXPECT_EQ(jobOf(address).size(), 20u);
  // The window size follows the address, which is why printAddress looks for "--app=" instead of
  // taking the last argument here.
  EXPECT_EQ(l[0].args.back(), "--window-size=1000,800");
  EXPECT_EQ(kitPage("?auto=1&job=" + jobOf(address)).status, 200);
}

TEST_F(Print, WithoutABrowserThePrintPageOpensInTheDefaultBrowser) {
  noBrowser();
  ASSERT_EQ(api("/api/print", "{}").status, 200);
  auto l = waitLaunches(1);
  ASSERT_EQ(l.size(), 1u);
  // Only the program is compared with this command, so the target "x" is arbitrary; the real
  // target holds a job id that the test cannot know beforehand.
  auto fallback = plat::openTargetCommand("x");
  EXPECT_EQ(l[0].program, fallback.program);
  ASSERT_FALSE(l[0].args.empty());
  EXPECT_TRUE(l[0].args.back().starts_with("http://" + listenAddr + "/kit?auto=1&job=")) << l[0].args.back();
}

TEST_F(Print, ThePrintAnswerDoesNotWaitForTheWindow) {
  installBrowser("argecho");
  // The launch function blocks on this promise. If the answer waited for the window, the request
  // below could not return, since the promise is fulfilled only after it.
  std::promise<void> letGo;
  std::shared_future<void> gate = letGo.get_future().share();
  std::atomic<int> started{0};
  ScopedLaunchFunctionForTests gated([&, gate](const plat::processOptions& o) {
    ++started;
    gate.wait();
    // Recorded only after the gate opens, so the list stays empty before letGo whether or not the
    // window's task has already started.
    std::lock_guard lock(launchMu);
    launches.push_back(o);
    return true;
  });
  auto r = api("/api/print", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(launched().empty());
  letGo.set_value();
  EXPECT_EQ(waitLaunches(1).size(), 1u);
  // The counter goes up before the launch is recorded, so once waitLaunches has seen the entry the
  // count is settled.
  EXPECT_EQ(started, 1);
}

TEST_F(Print, TheJobReachesThePageAsScriptSafeText) {
  noBrowser();
  // "</script>", U+2028, U+2029 and placeholders inside the data and the parts.
  const std::string data =
      "{\"t\" : \"</script><b>x</b>\", \"s\":\"a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c\", \"k\":\"__TOKEN__ __LOGO__\", \"n\": 1.50}";
  // The data goes into the body as raw JSON text, not as a quoted string, so its odd spacing and
  // the number 1.50 reach the server as written.
  auto r = api("/api/print", "{\"parts\":[\"<x>\",\"__DATA__\"],\"data\":" + data + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string id = jobOf(printAddress());
  ASSERT_EQ(id.size(), 20u);
  const std::string expected =
      "Core.kitParts(Core.unpack({\"t\" : \"\\u003c/script>\\u003cb>x\\u003c/b>\", \"s\":\"a\\u2028b\\u2029c\", "
      "\"k\":\"__TOKEN__ __LOGO__\", \"n\": 1.50}), [\"\\u003cx\\u003e\",\"__DATA__\"])";
  std::string first;
  // The same job is served again and again, to any method.
  for (const char* method : {"GET", "GET", "POST", "PUT"}) {
    auto page = kitPage("?job=" + id, method);
    ASSERT_EQ(page.status, 200) << method;
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("x-frame-options"), "DENY");
    if (first.empty()) first = page.body;
    EXPECT_EQ(page.body, first) << method;
  }
  EXPECT_NE(first.find(expected), std::string::npos) << first;
  // The data contains the text __TOKEN__; had placeholders been filled in after the data was
  // inserted, the session token would show up here.
  EXPECT_EQ(first.find(pageToken), std::string::npos) << "the token is no part of a print page's data";
  // Only the page's own two script elements end.
  size_t ends = 0;
  // A "</script>" from the data that slipped through unescaped would end the script element early
  // and raise this count to three.
  for (size_t at = first.find("</script>"); at != std::string::npos; at = first.find("</script>", at + 1)) ++ends;
  EXPECT_EQ(ends, 2u);
  EXPECT_EQ(first.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(first.find("<title>Velmaro</title>"), std::string::npos);
  EXPECT_NE(first.find("<link rel=\"icon\" href=\"" + dataURL(appInfo.Logo) + "\">"), std::string::npos);
  // The page's core script is the descriptor's, empty in this program.
  EXPECT_NE(first.find("<script></script>"), std::string::npos);
}

TEST_F(Print, MissingDataAndPartsAreNull) {
  noBrowser();
  // A body of null counts like an empty object, an empty parts list stays [] instead of turning
  // into null, key names match in any letter case, and an unknown key is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "Core.unpack(null), null)"},
      {"null", "Core.unpack(null), null)"},
      {R"({"data":null,"parts":[]})", "Core.unpack(null), [])"},
      {R"({"Data":"x","PARTS":["a"],"other":5})", "Core.unpack(\"x\"), [\"a\"])"},
  };
  for (auto& [body, expected] : cases) {
    // Cleared so that printAddress waits for this case's launch. The earlier case's launch has
    // been recorded by now, because printAddress waited for it.
    launches.clear();
    ASSERT_EQ(api("/api/print", body).status, 200) << body;
    auto page = kitPage("?job=" + jobOf(printAddress()));
    EXPECT_NE(page.body.find(expected), std::string::npos) << body;
  }
}

TEST_F(Print, AJobThatIsNotThereGetsThePlainMessage) {
  // A job that really exists makes the near misses below meaningful: its id with one character
  // added, and its id under "Job" instead of "job", must both miss. The made-up id has the right
  // length of 20, so length alone does not decide.
  std::string id = addJob(std::nullopt, std::nullopt);
  for (std::string q : std::vector<std::string>{"", "?", "?job=", "?job=0123456789abcdef0123", "?auto=1",
                                                "?job=" + id + "x", "?Job=" + id}) {
    auto r = kitPage(q);
    EXPECT_EQ(r.status, 404) << q;
    EXPECT_EQ(r.body, "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.\n") << q;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  }
  // The failed lookups have not used up or removed the job.
  EXPECT_EQ(kitPage("?job=" + id).status, 200);
  // The guard still stands in front: another Host gets nothing.
  auto r = testserver::call(port, "GET", "/kit?job=" + id, "", {}, "localhost:" + std::to_string(port));
  EXPECT_EQ(r.status, 403);
}

TEST_F(Print, AJobIsServedUntilTheNextJobFindsItPastTwoHours) {
  // Atomic because the clock function may be called on server threads while the test moves the
  // time forward.
  std::atomic<long> seconds{0};
  const auto start = std::chrono::steady_clock::now();
  ScopedJobClockForTests clock([&] { return start + std::chrono::seconds(seconds.load()); });
  noBrowser();
  ASSERT_EQ(api("/api/print", R"({"data":"old"})").status, 200);
  std::string old = jobOf(printAddress());
  // 7260 seconds, one minute past the two hours. The old job is still served three times, because
  // asking for a page does not remove expired jobs; adding a job does.
  seconds = 2 * 3600 + 60;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kitPage("?job=" + old).status, 200) << i;
  launches.clear();
  ASSERT_EQ(api("/api/print", R"({"data":"new"})").status, 200);
  std::string fresh = jobOf(printAddress());
  EXPECT_EQ(kitPage("?job=" + old).status, 404);
  EXPECT_EQ(kitPage("?job=" + fresh).status, 200);
  // A PDF request trims as well, even one that finds no browser.
  seconds = 4 * 3600 + 121;
  // The time is now 4 * 3600 + 121 = 14521 and the fresh job was made at 7260, so it is 7261
  // seconds old and due for removal.
  EXPECT_EQ(errorOf(api("/api/pdf", R"({"name":"x"})")), noEdgeMessage);
  EXPECT_EQ(kitPage("?job=" + fresh).status, 404);
}

TEST_F(Print, LargeDataAndLongPartListsArePassedWhole) {
  noBrowser();
  // 39 MiB of data: under the frame's cap.
  std::string big = "\"";
  // 39 MiB is 40,894,464 bytes, which leaves room for the JSON around it below a cap of 40 MiB.
  // The "<end>" added after it shows that the tail arrived and that escaping reached it.
  big.append(39u << 20, 'a');
  big += "<end>\"";
  auto r = api("/api/print", "{\"data\":" + big + "}");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  // Read with the program's own client: the small test client is slow with answers
  // this large under Wine.
  std::string body;
  auto got = plat::httpFetchText(
      {.url = "http://" + listenAddr + "/kit?job=" + jobOf(printAddress()), .timeoutMs = 120000}, body);
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_GT(body.size(), 39u << 20);
  EXPECT_NE(body.find("aaaa\\u003cend>\"), null)"), std::string::npos);

  std::string parts = "[";
  // Built without spaces and without characters that need escaping, so the list written into the
  // page can be compared with this text byte for byte.
  for (int i = 0; i < 100000; ++i) parts += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  parts += "]";
  launches.clear();
  r = api("/api/print", "{\"parts\":" + parts + "}");
  ASSERT_EQ(r.status, 200);
  auto page = kitPage("?job=" + jobOf(printAddress()));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Core.unpack(null), " + parts + ")"), std::string::npos);
}

TEST_F(Print, BodiesOfTheWrongShapeAreRefused) {
  std::string browser = installBrowser("pdfstub");
  // 600 bytes would pass as a PDF, so a request wrongly let through would leave a file behind for
  // the checks at the end to find.
  pdfStandIn(600);
  for (std::string path : {"/api/print", "/api/pdf"}) {
    for (const char* body : {"", "not json", "[]", R"({"parts":"a"})", R"({"parts":[1]})", R"({"data":)"}) {
      auto r = api(path, body);
      EXPECT_EQ(r.status, 400) << path << " " << body;
      EXPECT_EQ(errorOf(r), "המידע שנשלח לא תקין") << path << " " << body;
    }
  }
  EXPECT_EQ(errorOf(api("/api/pdf", R"({"name":["x"]})")), badDataMessage);
  // Nothing was started, opened or written, and nothing is left counted as busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(launched().empty());
  EXPECT_TRUE(testenv::echoRecords(echoDir).empty());
  EXPECT_TRUE(namesIn(outputDir()).empty());
  EXPECT_FALSE(busy());
}

// ---- PDF runs

TEST_F(Print, APdfRunGetsItsArgumentsInOrderAndPrintsThePageOfTheJob) {
  std::string browser = installBrowser("pdfstub");
  // 500 bytes is the smallest size that is accepted as a PDF.
  pdfStandIn(500);
  auto r = api("/api/pdf", R"({"name":"דוח שנתי","data":[1],"parts":["head"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string path = outFile("דוח שנתי.pdf");
  EXPECT_EQ(pathOf(r), path);
  auto records = testenv::echoRecords(echoDir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].program, browser);
  argList expected = plat::appBrowserLeadingArgs();
  ASSERT_FALSE(records[0].args.empty());
  // The job id is not known beforehand, so it is taken from the recorded address. The rest of the
  // address is built from scratch below, so a wrong host, path or extra parameter still fails the
  // comparison.
  std::string address = records[0].args.back();
  for (auto& a : argList{"--headless=new", "--disable-gpu", "--no-first-run", "--no-pdf-header-footer",
                         "--user-data-dir=" + plat::joinPath(localDir(), "print"),
                         "--run-all-compositor-stages-before-draw", "--virtual-time-budget=8000",
                         "--print-to-pdf=" + path + ".part.pdf", "http://" + listenAddr + "/kit?job=" + jobOf(address)})
    expected.push_back(a);
  EXPECT_EQ(records[0].args, expected);
  // The page the browser was given serves the job.
  auto page = kitPage("?job=" + jobOf(address));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Core.unpack([1]), [\"head\"])"), std::string::npos);
  // The PDF is in place, the temporary file gone, and the PDF opened.
  EXPECT_EQ(plat::fileSize(path), 500);
  EXPECT_EQ(namesIn(outputDir()), std::vector<std::string>{"דוח שנתי.pdf"});
  auto l = launched();
  // Read without waiting: unlike the print window, the finished PDF has to be opened before the
  // answer is sent.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].program, plat::openTargetCommand(path).program);
  EXPECT_EQ(l[0].args, plat::openTargetCommand(path).args);
  EXPECT_FALSE(busy());
}

TEST_F(Print, OnlyAFileOfAtLeast500BytesIsAPdf) {
  installBrowser("pdfstub");
  struct Case {
    long bytes;
    int exitCode;
    bool made;
  };
  // The exit status does not count; only the file does.
  const Case cases[] = {{500, 0, true}, {499, 0, false}, {0, 0, false},
                        {-1, 0, false}, {4096, 3, true}, {10, 1, false}};
  // Counts the files made so far and so predicts the next name: 0 gives "size.pdf", 1 gives "size
  // (2).pdf". Failed cases must not use up a number.
  int made = 0;
  for (auto& c : cases) {
    pdfStandIn(c.bytes, c.exitCode);
    launches.clear();
    auto r = api("/api/pdf", R"({"name":"size"})");
    std::string label = std::to_string(c.bytes) + " bytes, exit " + std::to_string(c.exitCode);
    if (c.made) {
      std::string path = outFile(made ? "size (" + std::to_string(made + 1) + ").pdf" : "size.pdf");
      EXPECT_EQ(pathOf(r), path) << label;
      EXPECT_EQ(plat::fileSize(path), c.bytes) << label;
      EXPECT_EQ(launched().size(), 1u) << label;
      ++made;
    } else {
      EXPECT_EQ(errorOf(r), "שמירת ה-PDF לא הצליחה. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to PDF\".")
          << label;
      EXPECT_TRUE(launched().empty()) << label;
    }
    // A refused run must leave nothing behind, not even its temporary file, so the folder holds
    // exactly the successes.
    EXPECT_EQ(namesIn(outputDir()).size(), static_cast<size_t>(made)) << label;
    EXPECT_FALSE(busy()) << label;
  }
  // The 500 byte case made "size.pdf" and the 4096 byte case "size (2).pdf". The numbered one
  // sorts first because a space comes before a dot.
  EXPECT_EQ(namesIn(outputDir()), (std::vector<std::string>{"size (2).pdf", "size.pdf"}));
}

TEST_F(Print, NamesAreMadeSafeAndNeverTakeAnExistingFile) {
  installBrowser("pdfstub");
  pdfStandIn(800);
  ASSERT_TRUE(plat::writeFileDurable(outFile("דוח.pdf"), "the user's own"));
  // The order matters, since each name depends on the files already there. The user's file pushes
  // the first two to (2) and (3). A name made only of forbidden characters falls back to
  // "Velmaro", and a missing name does too, so that one becomes "Velmaro (2)". In "a/b: c?.." the
  // forbidden characters and the dots at the end go, leaving "a b c".
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"דוח"})", "דוח (2).pdf"},
      {R"({"name":"דוח"})", "דוח (3).pdf"},
      {R"({"name":"<>:\"/\\|?*\u0001 "})", "Velmaro.pdf"},
      {R"({})", "Velmaro (2).pdf"},
      {R"({"name":"a/b: c?.."})", "a b c.pdf"},
  };
  for (auto& [body, name] : cases) EXPECT_EQ(pathOf(api("/api/pdf", body)), outFile(name)) << body;
  EXPECT_EQ(plat::readFile(outFile("דוח.pdf")).value_or(""), "the user's own");
}

TEST_F(Print, TwoPdfsOfOneNameAtOnceGetTwoFiles) {
  installBrowser("pdfstub");
  pdfStandIn(700);
  // Slows the runs down so that the second request arrives before the first has finished and both
  // want the same name.
  plat::setEnv("QV_PDF_SLEEP_MS", "400");
  auto a = std::async(std::launch::async, [] { return api("/api/pdf", R"({"name":"twice","data":"a"})"); });
  auto b = std::async(std::launch::async, [] { return api("/api/pdf", R"({"name":"twice","data":"b"})"); });
  std::string pa = pathOf(a.get()), pb = pathOf(b.get());
  EXPECT_NE(pa, pb);
  std::vector<std::string> both{pa, pb};
  // Either request may get the plain name, so the paths are sorted before they are compared.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{outFile("twice (2).pdf"), outFile("twice.pdf")}));
  EXPECT_EQ(plat::fileSize(pa), 700);
  EXPECT_EQ(plat::fileSize(pb), 700);
  EXPECT_FALSE(busy());
}

TEST_F(Print, WithoutABrowserThePdfAsksForEdge) {
  noBrowser();
  auto r = api("/api/pdf", R"({"name":"x","data":1})");
  EXPECT_EQ(errorOf(r),
            "לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft Print to "
            "PDF\".");
  EXPECT_TRUE(namesIn(outputDir()).empty());
  EXPECT_TRUE(launched().empty());
  EXPECT_FALSE(busy());
}

TEST_F(Print, ABrowserThatHangsIsKilledAndTheProgramStaysResponsive) {
  installBrowser("pdfstub");
  ScopedPdfTimeLimitForTests limit(std::chrono::milliseconds(1500));
  struct Case {
    const char* label;
    const char* sleepBefore;
    const char* sleepAfter;
  };
  // Hanging before writing anything, and after writing a whole-looking file: a run
  // cut off at the limit never counts.
  const Case cases[] = {{"hangs before writing", "60000", "0"}, {"hangs after writing", "0", "60000"}};
  for (auto& c : cases) {
    pdfStandIn(2000);
    // Both sleeps are set for each case; otherwise the first case's 60 seconds would still apply
    // in the second.
    plat::setEnv("QV_PDF_SLEEP_MS", c.sleepBefore);
    plat::setEnv("QV_PDF_SLEEP_AFTER_MS", c.sleepAfter);
    auto began = std::chrono::steady_clock::now();
    auto pdf = std::async(std::launch::async, [] { return api("/api/pdf", R"({"name":"hang"})"); });
    // Half a second is enough for the run to be under way and well short of the 1.5 second limit,
    // so the checks below see it hanging.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(busy()) << c.label;
    auto ping = api("/api/ping");
    EXPECT_EQ(ping.status, 200) << c.label;
    // A wait of zero only polls: the PDF request has no answer yet, which shows that the ping was
    // served alongside it.
    EXPECT_EQ(pdf.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.label;
    auto r = pdf.get();
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(errorOf(r), pdfFailedMessage) << c.label;
    // 1400 instead of 1500 allows for timer inaccuracy. The upper bound of 20 seconds lies far
    // below the 60 second sleep, so the run did not simply finish by itself.
    EXPECT_GE(took, std::chrono::milliseconds(1400)) << c.label;
    EXPECT_LT(took, std::chrono::seconds(20)) << c.label;
    // In the second case a 2000 byte file was already written, large enough to be accepted, and it
    // has to be removed all the same.
    EXPECT_TRUE(namesIn(outputDir()).empty()) << c.label;
    EXPECT_FALSE(busy()) << c.label;
  }
}

TEST_F(Print, ALeftoverTemporaryFileIsNotTakenForTheRunsOwn) {
  installBrowser("pdfstub");
  pdfStandIn(-1);  // the browser writes nothing
  // 4000 bytes is above the 500 byte minimum, so if this file survived until after the run it
  // would be taken for a finished PDF.
  ASSERT_TRUE(plat::writeFileDurable(outFile("left.pdf.part.pdf"), std::string(4000, 'x')));
  EXPECT_EQ(errorOf(api("/api/pdf", R"({"name":"left"})")), pdfFailedMessage);
  EXPECT_TRUE(namesIn(outputDir()).empty());
}

TEST_F(Print, AFinishedPdfThatCannotBeMovedGivesTheSystemsText) {
  installBrowser("pdfstub");
  pdfStandIn(900);
  // The stand-in puts a folder (not empty) where the PDF should go.
  plat::setEnv("QV_PDF_TAKE_NAME", "1");
  auto r = api("/api/pdf", R"({"name":"moved"})");
  std::string error = errorOf(r);
  // The system's wording differs between platforms, so the test asks only for a text that is
  // neither empty nor one of the two fixed messages.
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(error, pdfFailedMessage);
  EXPECT_NE(error, noEdgeMessage);
  EXPECT_FALSE(error.empty());
  // The finished PDF is deleted when it cannot be moved, and the folder standing in its place
  // keeps its content.
  EXPECT_FALSE(plat::fileExists(outFile("moved.pdf.part.pdf")));
  EXPECT_TRUE(plat::isDirectory(outFile("moved.pdf")));
  EXPECT_TRUE(plat::fileExists(plat::joinPath(outFile("moved.pdf"), "inside")));
  EXPECT_TRUE(launched().empty());
  EXPECT_FALSE(busy());
}

// ---- the real browser

// The path of a program on the search path, or empty.
std::string onPath(const std::string& name) {
  // Kept in a named string because `rest` below is only a view into it.
  const std::string path = plat::getEnv("PATH");
  for (std::string_view rest = path; !rest.empty();) {
    // Entries are split at colons, and an empty entry means the current folder: "/a::/b" is
    // searched as "/a", ".", "/b". For the last entry no colon is found, substr then takes all
    // that is left, and the loop ends.
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    std::string p = plat::joinPath(dir.empty() ? "." : dir, name);
    if (plat::fileExists(p) && !plat::isDirectory(p)) return p;
  }
  return "";
}

TEST_F(Print, TheRealBrowserMakesAPdfOfTheDocumentsText) {
  if (onWindows()) GTEST_SKIP() << "no Edge under Wine";
  if (edgePath().empty()) GTEST_SKIP() << "no Chromium installed";
  // Gives the page a script that can really draw a document; TearDown empties it again.
  appInfo.Core = testCore;
  const std::string title = "דוח חודשי לבדיקה";
  const std::string line1 = "שלום עולם זוהי שורה ראשונה";
  const std::string line2 = "והנה שורה שנייה עם המספר 42";
  auto r = api("/api/pdf", "{\"name\":\"עברית\",\"data\":{\"title\":" + quoteJSON(title) + ",\"lines\":[" +
                               quoteJSON(line1) + "," + quoteJSON(line2) + "]},\"parts\":[\"head\",\"lines\"]}");
  ASSERT_EQ(r.status, 200) << r.body;
  std::string path = pathOf(r);
  EXPECT_EQ(path, outFile("עברית.pdf"));
  auto pdf = plat::readFile(path);
  ASSERT_TRUE(pdf);
  // The signature at the start of a PDF file, which a size check alone would not prove.
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  EXPECT_GE(pdf->size(), 500u);
  EXPECT_FALSE(plat::fileExists(path + ".part.pdf"));
  // A second PDF of the same name takes the next free name; two at once share
  // the browser's profile, one after the other.
  auto again = api("/api/pdf", R"({"name":"עברית","data":{"title":"שוב","lines":[]}})");
  EXPECT_EQ(pathOf(again), outFile("עברית (2).pdf"));
  auto one = std::async(std::launch::async,
                        [] { return api("/api/pdf", R"({"name":"יחד","data":{"title":"א","lines":[]}})"); });
  auto two = std::async(std::launch::async,
                        [] { return api("/api/pdf", R"({"name":"יחד","data":{"title":"ב","lines":[]}})"); });
  std::vector<std::string> both{pathOf(one.get()), pathOf(two.get())};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{outFile("יחד (2).pdf"), outFile("יחד.pdf")}));
  EXPECT_FALSE(busy());

  // The checks above have all run by now, so a missing pdftotext only shortens the test and does
  // not fail it.
  if (onPath("pdftotext").empty()) {
    std::cout << "pdftotext (poppler-utils) is not installed: the PDF's text is not read back\n";
    return;
  }
  std::string text = plat::joinPath(testenv::profileRoot(), "text.txt");
  auto run = plat::runProcess({.program = "pdftotext", .args = {"-enc", "UTF-8", path, text}}, 60000);
  ASSERT_TRUE(run.started) << run.error;
  auto read = plat::readFile(text);
  ASSERT_TRUE(read);
  // pdftotext marks right-to-left runs with directional controls (U+202A to U+202E).
  for (const char* mark : {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE"})
    for (size_t at; (at = read->find(mark)) != std::string::npos;) read->erase(at, 3);
  // The marks erased above take three bytes each in UTF-8; left in, they could split a line and
  // hide it from these searches. The positions are then compared to show that title and lines come
  // in document order.
  size_t t = read->find(title), a = read->find(line1), b = read->find(line2);
  EXPECT_NE(t, std::string::npos) << *read;
  EXPECT_NE(a, std::string::npos) << *read;
  EXPECT_NE(b, std::string::npos) << *read;
  EXPECT_LT(t, a);
  EXPECT_LT(a, b);
}

}  // namespace
