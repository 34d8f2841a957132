// Word documents through the real server: /api/docx names the file, writes the
// package into the output folder, opens it and answers with its path.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "core/appinfo.h"
#include "core/base64.h"
#include "core/folders.h"
#include "core/frame.h"
#include "core/jsonrules.h"
#include "core/launch.h"
#include "document/docx.h"
#include "document/docxroute.h"
#include "platform/files.h"
#include "server/server.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace core;

namespace {

// The route behind the real frame, Host guard and listener, on a port of its own.
int docxPort() {
  static int port = [] {
    testserver::start();  // the process values: token, patterns
    auto l = srv::listenLoopback(0);
    if (!l) throw std::runtime_error("cannot listen: " + l.error());
    int p = srv::listenerPort(*l);
    auto r = std::make_shared<srv::router>();
    r->fallback = [](const httpRequest&, httpResponse& res) { plainError(res, 404, "404 page not found"); };
    srv::route(*r, "/api/docx", doc::apiDocx);
    auto h = srv::guard(r, "127.0.0.1:" + std::to_string(p));
    std::thread([l = *l, h] { srv::serve(l, h); }).detach();
    return p;
  }();
  return port;
}

testserver::reply docx(const std::string& body, const std::string& method = "POST") {
  int port = docxPort();  // makes the token first
  // A picture near the body cap takes a sanitizer build over ten seconds to pack on a
  // busy machine; the wait is generous so that only a missing answer fails.
  return testserver::call(port, method, "/api/docx", body, {{"X-Token", pageToken}}, "<auto>", 90000);
}

using testserver::errorOf;
using testserver::pathOf;
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : plat::listDir(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::uint32_t get32(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A complete archive: local header first, the end record last, with `entries` entries.
// (The package itself is read back entry by entry in the unit tests.)
bool looksLikePackage(const std::string& path, size_t entries) {
  auto bytes = plat::readFile(path);
  if (!bytes || bytes->size() < 22 || get32(*bytes, 0) != 0x04034b50) return false;
  size_t end = bytes->size() - 22;
  return get32(*bytes, end) == 0x06054b50 && (get32(*bytes, end + 8) & 0xFFFF) == entries &&
         bytes->find("word/document.xml") != std::string::npos;
}

// Same as in the storage tests: under Wine, Documents may lead outside the test's profile.
bool documentsIsolated() {
  std::string root = testenv::profileRoot();
  return !root.empty() && documentsDir().starts_with(root);
}

std::string quoted(const std::string& s) { return quoteJSON(s); }

class Docx : public testing::Test {
 protected:
  void SetUp() override {
    testenv::isolateProfile();
    if (!documentsIsolated()) GTEST_SKIP() << "Documents is outside the test profile: " << documentsDir();
    launcher.emplace([this](const plat::processOptions& o) {
      std::lock_guard lock(launchMu);
      launches.push_back(o);
      return true;
    });
  }
  std::vector<plat::processOptions> launched() {
    std::lock_guard lock(launchMu);
    return launches;
  }
  static bool mentions(const plat::processOptions& o, const std::string& text) {
    return std::any_of(o.args.begin(), o.args.end(), [&](auto& a) { return a.find(text) != std::string::npos; });
  }
  std::string outFile(const std::string& name) { return plat::joinPath(outputDir(), name); }

  std::mutex launchMu;
  std::vector<plat::processOptions> launches;
  std::optional<ScopedLaunchFunctionForTests> launcher;
};

const std::string sampleDoc =
    R"({"title":"דוח","credit":"הופק ב-Velmaro","wide":false,"blocks":[)"
    R"({"t":"h1","runs":[{"text":"כותרת"}]},)"
    R"({"t":"p","runs":[{"text":"שורה\nשנייה","b":true,"color":"C00000"}],"align":"center"},)"
    R"({"t":"table","head":true,"rows":[[{"paras":[[{"text":"א"}]],"shade":"EEEEEE"},{"paras":[[{"text":"ב"}]]}]]},)"
    R"({"t":"break"}]})";

TEST_F(Docx, WritesOpensAndAnswersWithThePath) {
  auto r = docx(R"({"name":"דוח שנתי","doc":)" + sampleDoc + "}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  const std::string path = outFile("דוח שנתי.docx");
  EXPECT_EQ(r.body, "{\"path\":" + quoteJSON(path) + "}\n");
  EXPECT_TRUE(looksLikePackage(path, 7));
  auto l = launched();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(mentions(l[0], path)) << "the new file is opened";
}

TEST_F(Docx, NamesAreMadeSafeAndNeverOverwrite) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"\"", "Velmaro.docx"},
      {"\" ?*<>:| \"", "Velmaro (2).docx"},
      {"\"דוח: ינואר/פברואר?\"", "דוח ינואר פברואר.docx"},
      {"\"דוח: ינואר/פברואר?\"", "דוח ינואר פברואר (2).docx"},
      {"\"report . .\"", "report.docx"},
      {"null", "Velmaro (3).docx"},
  };
  for (auto& [name, file] : cases) {
    auto r = docx("{\"name\":" + name + ",\"doc\":{\"blocks\":[]}}");
    EXPECT_EQ(pathOf(r), outFile(file)) << name << " " << r.body;
    EXPECT_TRUE(looksLikePackage(outFile(file), 7)) << file;
  }
  EXPECT_EQ(namesIn(outputDir()).size(), std::size(cases));
  // A document without a doc member is an empty one.
  EXPECT_EQ(pathOf(docx(R"({"name":"bare"})")), outFile("bare.docx"));
}

TEST_F(Docx, UnreadableRequestsWriteNothing) {
  const std::string bodies[] = {
      "",
      "not json",
      "[1]",
      R"({"name":5})",
      R"({"name":"a","doc":[]})",
      R"({"name":"a","doc":{"blocks":"p"}})",
      R"({"name":"a","doc":{"blocks":[{"t":"p","space":1.5}]}})",
      R"({"name":"a","doc":{"blocks":[{"t":"p","runs":[{"text":7}]}]}})",
      R"({"name":"a","doc":{"wide":1}})",
  };
  for (auto& b : bodies) {
    auto r = docx(b);
    EXPECT_EQ(r.status, 400) << b;
    EXPECT_EQ(errorOf(r), badDataMessage) << b;
  }
  auto get = docx("", "GET");
  EXPECT_EQ(get.status, 400);
  EXPECT_EQ(errorOf(get), badDataMessage);
  EXPECT_TRUE(namesIn(outputDir()).empty());
  EXPECT_TRUE(launched().empty());
}

// Rows are padded to the longest row, so a short request could ask for rows ×
// columns cells (one row of N cells and N-1 empty rows): tables are counted as
// written and refused past the limits per table and per document, before any of
// the document is built.
TEST_F(Docx, TablesPastTheCellLimitsAreRefused) {
  // A table of `columns` cells in its first row and `rows` - 1 empty rows after it.
  auto table = [](size_t columns, size_t rows) {
    std::string t = R"({"t":"table","rows":[[)";
    for (size_t i = 0; i < columns; ++i) t += i ? ",{}" : "{}";
    t += "]";
    for (size_t i = 1; i < rows; ++i) t += ",[]";
    return t + "]}";
  };
  auto body = [](const std::vector<std::string>& blocks) {
    std::string b = R"({"name":"cells","doc":{"blocks":[)";
    for (size_t i = 0; i < blocks.size(); ++i) b += (i ? "," : "") + blocks[i];
    return b + "]}}";
  };
  static_assert(doc::tableCellLimit == 25000 && doc::documentCellLimit == 50000);
  const struct {
    std::string body;
    bool written;
    std::string why;
  } cases[] = {
      {body({table(6000, 6000)}), false, "a 24 KB request for 36 million cells"},
      {body({table(159, 158)}), false, "25,122 cells in one table from under 1 KB"},
      {body({table(25001, 1)}), false, "one row past the table limit"},
      {body({table(1, 25001)}), false, "one column past the table limit"},
      {body({table(25000, 1)}), true, "a table at the limit"},
      {body({table(125, 200), table(25000, 1)}), true, "a document at the limit"},
      {body({table(125, 200), table(125, 200), R"({"t":"table","rows":[[{}]]})"}), false,
       "one cell past the document limit"},
      {body({table(25001, 1).replace(6, 5, "tablet")}), true, "not a table: its rows are never written"},
  };
  for (auto& c : cases) {
    for (auto& n : namesIn(outputDir())) plat::removeFile(outFile(n));
    auto r = docx(c.body);
    if (c.written) {
      EXPECT_EQ(r.status, 200) << c.why << ": " << errorOf(r);
      EXPECT_EQ(namesIn(outputDir()).size(), 1u) << c.why;
    } else {
      EXPECT_EQ(r.status, 400) << c.why;
      EXPECT_EQ(errorOf(r), badDataMessage) << c.why;
      EXPECT_TRUE(namesIn(outputDir()).empty()) << c.why;
    }
  }
}

TEST_F(Docx, BadValuesInsideTheDocumentStillGiveADocument) {
  const std::string png = "data:image/png;base64," + base64Encode("\x89PNG\r\n\x1a\n");
  const std::string body =
      R"({"name":"odd","doc":{"title":"a\u0000b","credit":"\u0001","blocks":[)"
      R"({"t":"H1","runs":[{"text":"lost"}]},{"t":"img"},{"t":""},{},null,)"
      R"({"t":"p","space":-7,"runs":[{"text":"x\u0000y","size":1000,"color":"#FF0000"},)"
      R"({"img":"data:image/gif;base64,R0lGODlhAQABAAAAACw="},{"img":"data:image/png;base64,@@@@"},)"
      R"({"img":"data:image/png;base64,"},{"img":")" +
      png +
      R"(","w":9999,"h":-1}]},)"
      R"({"t":"table","widths":[-1,0,99999999999],"height":-2,"rows":[[],[{}],[{"shade":"#fff"},{},{}]]},)"
      R"({"t":"table","rows":[]}]}})";
  auto r = docx(body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(looksLikePackage(pathOf(r), 8)) << "the seven parts and the one good picture";
}

TEST_F(Docx, APictureNearTheBodyCapIsWrittenWhole) {
  // Bytes that Deflate cannot shrink, so the file's size shows the picture is in it.
  std::string bytes(29u << 20, '\0');
  std::uint32_t x = 12345;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  std::string body = R"({"name":"big","doc":{"blocks":[{"t":"p","runs":[{"img":"data:image/jpeg;base64,)";
  body += base64Encode(bytes);
  body += R"(","w":100}]}]}})";
  auto r = docx(body);
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  auto size = plat::fileSize(pathOf(r));
  ASSERT_TRUE(size);
  EXPECT_GT(*size, static_cast<std::int64_t>(bytes.size())) << "the picture is in the file";
  EXPECT_TRUE(looksLikePackage(pathOf(r), 8));
  EXPECT_EQ(namesIn(outputDir()), (std::vector<std::string>{"big.docx"}));
}

TEST_F(Docx, APictureOf30MiBDoesNotFitInARequest) {
  // Its Base64 text alone passes the body cap, so the frame refuses the request.
  std::string over = R"({"name":"over","doc":{"blocks":[{"t":"p","runs":[{"img":"data:image/png;base64,)";
  over += base64Encode(std::string(30u << 20, 'x'));
  over += R"("}]}]}})";
  auto refused = docx(over);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(errorOf(refused), badDataMessage);
  EXPECT_TRUE(namesIn(outputDir()).empty());
}

TEST_F(Docx, ConcurrentSavesUnderOneNameGiveDistinctFiles) {
  constexpr int n = 8;
  std::vector<testserver::reply> replies(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      replies[i] = docx(R"({"name":"same","doc":{"title":)" + quoted(std::to_string(i)) +
                        R"(,"blocks":[{"t":"p","runs":[)"
                        R"({"img":"data:image/png;base64,)" +
                        base64Encode("pic" + std::to_string(i)) + R"("}]}]}})");
    });
  for (auto& t : threads) t.join();
  std::set<std::string> paths;
  for (auto& r : replies) {
    std::string p = pathOf(r);
    ASSERT_FALSE(p.empty()) << r.body;
    EXPECT_TRUE(looksLikePackage(p, 8)) << p;
    paths.insert(p);
  }
  EXPECT_EQ(paths.size(), static_cast<size_t>(n));
  EXPECT_EQ(namesIn(outputDir()).size(), static_cast<size_t>(n));
}

TEST_F(Docx, AnOutputFolderThatCannotBeWrittenFailsTheSave) {
  std::string blocker = plat::joinPath(documentsDir(), appInfo.Folder);
  ASSERT_TRUE(plat::writeFileDurable(blocker, "mine"));
  auto r = docx(R"({"name":"x","doc":)" + sampleDoc + "}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(errorOf(r), doc::wordFailedMessage);
  EXPECT_EQ(plat::readFile(blocker).value_or(""), "mine");
  EXPECT_TRUE(launched().empty());
}

TEST_F(Docx, TheFrameGuardsTheRoute) {
  auto noToken = testserver::call(docxPort(), "POST", "/api/docx", R"({"name":"x"})");
  EXPECT_EQ(noToken.status, 403);
  auto put = testserver::call(docxPort(), "PUT", "/api/docx", R"({"name":"x"})", {{"X-Token", pageToken}});
  EXPECT_EQ(put.status, 405);
  EXPECT_TRUE(namesIn(outputDir()).empty());
}

}  // namespace
