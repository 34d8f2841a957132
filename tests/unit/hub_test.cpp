// The hub's pure parts: the catalog reading, the output forms of the list and the
// jobs, hub.json, the file check of a download, site links and shortcut texts.
#include <gtest/gtest.h>

#include <boost/regex.hpp>

#include "core/appinfo.h"
#include "core/calendar.h"
#include "core/jsonrules.h"
#include "core/patterns.h"
#include "hub/catalog.h"
#include "hub/catalogread.h"
#include "hub/install.h"
#include "hub/list.h"
#include "hub/programs.h"
#include "hub/shortcuts.h"
#include "platform/files.h"
#include "platform/shortcut.h"
#include "support/testenv.h"

using namespace hub;
using core::rfc3339Local;

namespace {

// Concatenation by appending (GCC 12 warns falsely about "text" + std::string).
std::string cat(std::initializer_list<std::string_view> parts) {
  // The views may point into temporaries of the calling expression, which live until that
  // expression ends. The result owns its bytes, so it can be kept.
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// A catalog entry as the site writes it, with the members a test changes.
std::string entry(std::string_view id, std::string_view name = "שם", std::string_view extra = "") {
  // The id and the name are quoted, so a backslash or a line end in them arrives as data. The
  // extra text goes in raw: it must start with a comma and hold whole members, or the document
  // breaks.
  return cat({R"({"id":)", core::quoteJSON(id), R"(,"name":)", core::quoteJSON(name), extra, "}"});
}
// Entries are joined as raw text, which lets a test put null, a number or a broken record in the
// place of an entry.
std::string catalogOf(std::initializer_list<std::string> entries) {
  std::string out = R"({"updated":"x","list":[)";
  bool first = true;
  for (auto& e : entries) {
    if (!first) out += ',';
    first = false;
    out += e;
  }
  return out + "]}";
}

std::vector<std::string> idsOf(const std::vector<catItem>& list) {
  std::vector<std::string> ids;
  for (auto& c : list) ids.push_back(c.ID);
  return ids;
}

// An entry with an unfit id or no name is dropped alone, and the others stay in the catalog's
// order. This differs from a member of the wrong type, which refuses the whole list in the next
// test.
TEST(Catalog, KeepsOnlyEntriesWithAGoodIdAndAName) {
  std::string own = core::appInfo.SiteID;
  // 61 characters is the longest id kept; one more and the entry goes.
  std::string longest(61, 'a'), tooLong(62, 'a');
  auto list = parseCatalog(catalogOf({
      entry("good-1"),
      entry("Capital"),
      entry("under_score"),
      entry(longest),
      entry(tooLong),
      entry("noname", ""),
      entry(own),
      entry("-lead"),
      entry("9lives"),
      entry("../x"),
      entry("a\\b"),
      entry("a/b"),
      entry("a b"),
      entry("tail\n"),
      entry(""),
      entry("\u05d0"),
      R"({"name":"no id"})",
      "null",
      entry("ok", "<>:\"/\\|?*"),
  }));
  ASSERT_TRUE(list) << list.error();
  // The name of "ok" consists of characters that file names cannot hold on Windows, and the entry
  // stays: a name is tested here for being empty, not for what it contains.
  EXPECT_EQ(idsOf(*list), (std::vector<std::string>{"good-1", longest, "9lives", "ok"}));
}

TEST(Catalog, BadListsAreRefusedWhole) {
  struct Case {
    std::string body, why;
  };
  // One wrong type refuses the list even beside sound entries, and even in "windows", whose value
  // is computed afterwards anyway. An empty, null or absent list is refused too, so a caller never
  // gets one of these as a catalog without programs.
  const Case cases[] = {
      {"not json", "not JSON"},
      {"", "empty"},
      {R"({"list":[]})", "empty list"},
      {R"({"updated":"x"})", "no list"},
      {R"({"list":null})", "null list"},
      {R"([{"id":"a","name":"b"}])", "not an object"},
      {catalogOf({entry("a"), R"({"id":"b","name":5})"}), "a number where text belongs"},
      {catalogOf({entry("a", "n", R"(,"download":"yes")")}), "text where a flag belongs"},
      {catalogOf({entry("a", "n", R"(,"tags":"גרסה 1.2")")}), "text where a list belongs"},
      {catalogOf({entry("a", "n", R"(,"tags":[1])")}), "a number in the tags"},
      {catalogOf({entry("a", "n", R"(,"windows":"yes")")}), "even a member that is overwritten"},
      {catalogOf({entry("a"), "7"}), "an entry that is a number"},
      {R"({"list":"x"})", "list of the wrong type"},
      {catalogOf({entry("a")}) + " trailing", "text after the document"},
      {catalogOf({entry("a")}).substr(0, 20), "cut off"},
      {"{\"list\":[{\"id\":\"a\",\"name\":\"\xff\"}]}", "not UTF-8"},
  };
  for (auto& c : cases) {
    auto r = parseCatalog(c.body);
    ASSERT_FALSE(r) << c.why;
    EXPECT_EQ(r.error(), "bad list") << c.why;
  }
}

// The catalog is read in one walk without a tree: the last member of a name still
// decides (its type included), members the entry lacks are passed over however
// deep they go, and texts with escapes come out unescaped.
TEST(Catalog, OneWalkKeepsTheRulesOfRecordDecoding) {
  struct Case {
    std::string body;
    // An empty text here means that the list was accepted and nothing in it kept, which is a
    // different outcome from "bad".
    std::string want;  // the kept ids and names, or "bad"
    std::string why;
  };
  // A type can only be judged once its object has ended, since a later member of the same name, in
  // whatever case, replaces it. So "list":5 followed by a good "LIST" passes, while the same two
  // in the other order are refused. The same holds inside an entry, for "id" and "ID".
  const Case cases[] = {
      {R"({"list":5,"LIST":[{"id":"a","name":"n"}]})", "a=n", "a later list decides"},
      {R"({"list":[{"id":"a","name":"n"}],"List":5})", "bad", "a later list of the wrong type"},
      {R"({"list":[{"id":"a","name":"n"}],"list":[{"id":"b","name":"m"}]})", "b=m", "only the last list is read"},
      {R"({"list":[{"id":5,"ID":"a","name":"n"}]})", "a=n", "a wrong type overridden by a later member"},
      {R"({"list":[{"id":"a","ID":5,"name":"n"}]})", "bad", "the last member has the wrong type"},
      {R"({"list":[{"id":"a","name":"n","NAME":null}]})", "", "null after a name leaves it empty"},
      {R"({"list":[{"id":"a","name":"n","x":{"id":5,"list":[1],"tags":{"y":[[]]}}}]})", "a=n",
       "nested unknown members"},
      {R"({"x":{"list":5},"list":[{"id":"a","name":"n"}]})", "a=n", "a list deeper than the root is not the list"},
      {R"({"list":[{"id":"a","name":{"x":1}}]})", "bad", "an object where text belongs"},
      {R"({"list":[{"id":"a","name":"n","tags":[["x"]]}]})", "bad", "a list inside the tags"},
      {R"({"list":[{"id":"a","name":"n","download":[true]}]})", "bad", "a list where a flag belongs"},
      {R"({"list":[null,{"id":"a","name":"\u05d0\"\\b\n"}]})", "a=\u05d0\"\\b\n", "escapes"},
      {R"({"list":[{"i\u0064":"a","name":"n"}]})", "a=n", "an escaped member name"},
      {R"({"list":[null]})", "", "only an entry without id"},
      {R"({"list":[[]]})", "bad", "an entry that is a list"},
      {R"("list")", "bad", "a text for a document"},
  };
  for (auto& c : cases) {
    auto r = parseCatalog(c.body);
    std::string got;
    if (!r) got = "bad";
    else
      for (auto& e : *r) got += (got.empty() ? "" : ",") + e.ID + "=" + e.Name;
    EXPECT_EQ(got, c.want) << c.why;
  }
  // Tags: a null tag is an empty one; the last tags member decides.
  auto r =
      parseCatalog(R"({"list":[{"id":"a","name":"n","tags":["x"],"TAGS":[null,"\u05d2\u05e8\u05e1\u05d4 2.5"]}]})");
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)[0].Tags);
  EXPECT_EQ(*(*r)[0].Tags, (std::vector<std::string>{"", "גרסה 2.5"}));
  // The version is taken from the tags that decided, after their escapes were resolved: the second
  // tag is the word for version followed by 2.5.
  EXPECT_EQ((*r)[0].Version, "2.5");
}

TEST(Catalog, EveryEntryFilteredOutIsAnEmptyListNotAnError) {
  // A list that arrives empty is an error, but one emptied by the filter is a valid answer with no
  // entries. Both entries here are sound JSON and are dropped for their ids.
  auto r = parseCatalog(catalogOf({entry("Bad"), entry(core::appInfo.SiteID)}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(Catalog, MembersMatchWithoutRegardToCaseAndUnknownOnesAreIgnored) {
  auto r = parseCatalog(
      R"({"LIST":[{"ID":"a","Name":"n","URL":"downloads/a.exe","DownLoad":true,"extra":{"x":[1]}}],"more":1})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].URL, "downloads/a.exe");
  // No "windows" member was sent. It comes out true because the address and the download mark
  // together meet the rule tested in WindowsIsComputed.
  EXPECT_TRUE((*r)[0].Windows);
}

TEST(Catalog, VersionComesFromTheLastTagThatNamesOne) {
  struct Case {
    std::string tags;
    std::string version;
    std::string why;
  };
  const Case cases[] = {
      {R"(["גרסה 2.5.1"])", "2.5.1", "three numbers"},
      {R"(["גרסה 7"])", "1.0", "one number changes nothing"},
      {R"(["גרסה 1.2.3.4.5"])", "1.2.3.4", "at most four numbers"},
      {R"(["v 3.1", "הדפסה"])", "1.0", "only tags that say version count"},
      {R"(["גרסה 2.0", "גרסה 3.0"])", "3.0", "a later tag overrides"},
      {R"(["גרסה 2.0", "גרסה חדשה"])", "2.0", "a later tag without a number keeps the earlier"},
      {R"(["גרסה 1.5 או 1.6"])", "1.5", "the first number in the tag"},
      {R"(["הגרסה:4.2b"])", "4.2", "inside other text"},
      {R"([])", "1.0", "no tags"},
      {"null", "1.0", "tags null"},
      {R"([null, "גרסה 9.9"])", "9.9", "a null tag is empty text"},
  };
  for (auto& c : cases) {
    // Each entry brings version 1.0 of its own, so 1.0 in the result means that no tag replaced
    // it.
    auto r = parseCatalog(catalogOf({entry("a", "n", cat({R"(,"version":"1.0","tags":)", c.tags}))}));
    ASSERT_TRUE(r) << c.why;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Version, c.version) << c.why;
  }
}

TEST(Catalog, WindowsIsComputed) {
  struct Case {
    std::string members;
    bool windows;
    std::string why;
  };
  // Two things are needed together: the download mark, and an address that fits the form from its
  // first to its last character. That is why a leading slash, a sub-folder or a line end after
  // .exe gives false. The site's own "windows":true does not survive when the mark is false.
  const Case cases[] = {
      {R"("url":"downloads/app.exe","download":true)", true, "a download path"},
      {R"("url":"downloads/A_b-9.exe","download":true)", true, "letters, digits, _ and -"},
      {R"("url":"downloads/app.msi","download":true)", false, "not .exe"},
      {R"("url":"downloads/app.exe.zip","download":true)", false, "more after .exe"},
      {R"("url":"downloads/app.exe","download":false)", false, "no download mark"},
      {R"("url":"downloads/app.exe","download":false,"windows":true)", false, "the site's own flag is overwritten"},
      {R"("url":"tools/x/","download":true)", false, "a browser tool"},
      {R"("url":"downloads/../app.exe","download":true)", false, "a path outside downloads/"},
      {R"("url":"/downloads/app.exe","download":true)", false, "a leading slash"},
      {R"("url":"https://x/downloads/app.exe","download":true)", false, "a full address"},
      {R"("url":"downloads/sub/app.exe","download":true)", false, "a sub-folder"},
      {R"("url":"downloads/app.exe\n","download":true)", false, "a line end after .exe"},
  };
  for (auto& c : cases) {
    auto r = parseCatalog(catalogOf({entry("a", "n", cat({",", c.members}))}));
    ASSERT_TRUE(r) << c.why;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].Windows, c.windows) << c.why;
  }
}

// Every text made of `alphabet` up to `longest` characters (the pieces may be longer
// than one byte), shortest first.
std::vector<std::string> textsOf(const std::vector<std::string>& alphabet, size_t longest) {
  // `last` holds the texts of the length before, and each round puts every piece behind each of
  // them. The number grows as a power of the alphabet: nine pieces up to length 4 give 1 + 9 + 81
  // + 729 + 6561 = 7381 texts, so longer limits soon become slow.
  std::vector<std::string> all{""}, last{""};
  for (size_t len = 1; len <= longest; ++len) {
    std::vector<std::string> next;
    for (auto& t : last)
      for (auto& a : alphabet) next.push_back(t + a);
    all.insert(all.end(), next.begin(), next.end());
    last = std::move(next);
  }
  return all;
}

// The hand-written checks and the regular expressions state the same rules twice, and this test
// holds them together over all short texts of a chosen alphabet. A change to one side must be made
// to the other as well.
TEST(Catalog, PlainChecksAnswerAsThePatterns) {
  const auto& pat = core::patterns();
  // regex_match has to cover the whole range, so a line end at the close of the text is not passed
  // over.
  auto whole = [](std::string_view s, const boost::regex& re) { return boost::regex_match(s.begin(), s.end(), re); };

  std::vector<std::string> ids = textsOf({"a", "z", "0", "9", "-", "A", "_", "\n", "\xD7\x90"}, 4);
  // Lengths on both sides of the 61-character limit, which the short texts above do not reach. The
  // second form has dashes after its first letter, because a dash is refused in first place only.
  for (size_t n : {59, 60, 61, 62, 63}) {
    ids.push_back(std::string(n, 'a'));
    ids.push_back("a" + std::string(n - 1, '-'));
  }
  for (auto& id : ids) ASSERT_EQ(matchesIdPattern(id), whole(id, pat.idPattern)) << id;

  std::vector<std::string> urls;
  // Three pieces at most from seven make 400 middles; with five beginnings and six ends that is
  // 12,000 addresses. They cover a missing or doubled folder, other letter case, and a dot, slash
  // or line end inside the name.
  for (auto& name : textsOf({"a", "Z", "_", "-", ".", "/", "\n"}, 3))
    for (std::string_view before : {"downloads/", "", "/downloads/", "Downloads/", "downloads"})
      for (std::string_view after : {".exe", "", ".EXE", ".exe\n", "exe", ".exe.exe"})
        urls.push_back(cat({before, name, after}));
  for (size_t n : {59, 60, 61}) urls.push_back("downloads/" + std::string(n, 'x') + ".exe");
  for (auto& url : urls) ASSERT_EQ(matchesDownloadPattern(url), whole(url, pat.downloadPattern)) << url;

  // Six pieces up to length 6 make 55,987 tags. "23" is a piece of its own so that numbers of
  // several digits meet dots, spaces and letters in every order.
  for (auto& tag : textsOf({"1", "23", ".", "a", " ", "\xD7\x92"}, 6)) {
    boost::match_results<std::string_view::const_iterator> m;
    std::string_view t = tag;
    std::optional<std::string_view> expected;
    // The expected number is cut out of the tag by the position of the first group. Without a
    // match `expected` stays unset, and versionIn must then find nothing either.
    if (boost::regex_search(t.begin(), t.end(), m, pat.versionPattern))
      expected = t.substr(static_cast<size_t>(m[1].first - t.begin()), static_cast<size_t>(m[1].length()));
    ASSERT_EQ(versionIn(tag), expected) << tag;
  }
}

TEST(Catalog, ManyEntriesAreRead) {
  std::string body = R"({"list":[)";
  // No limit may shorten the list silently: all 100,000 entries must come back.
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body +=
        entry("app-" + std::to_string(i), "שם", R"(,"released":"2025-01-01","url":"downloads/a.exe","download":true)");
  }
  body += "]}";
  auto r = parseCatalog(body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), static_cast<size_t>(n));
}

// What a walk kept, to set two walks side by side: "bad", or each kept entry in the
// output form (in release order when the entries were written as they were read).
std::string keptOf(const parsedCatalog& p, bool good) {
  // The verdict is looked at first, because a walk that failed may have left entries behind from
  // before the fault.
  if (!good) return "bad";
  std::string out;
  // Without writeEntries the walk leaves records in `kept`, which are turned into text here. With
  // it the text already stands in `written`, and `writtenKept` says where each entry lies.
  if (!p.writeEntries) {
    for (auto& e : p.kept) out += itemJSON(itemOf(p, e)) + "\n";
    return out;
  }
  for (size_t i : releaseOrderOf(p)) {
    // `from` and `to` are offsets into `written`, with `to` just past the entry's end.
    const writtenEntry& e = p.writtenKept[i];
    out += p.written.substr(e.from, e.to - e.from) + "\n";
  }
  return out;
}

// How the walk made while the body arrives checks UTF-8: itself, or it leaves the
// check to core's fast check beside it, which is sure or not of the body.
enum class utf8Check { walk, apart };

// The walk made while the body arrives, with the body cut into pieces at `cuts`.
std::string fedInPieces(const std::string& body, const std::vector<size_t>& cuts, bool writeEntries,
                        bool roomForAll = true, utf8Check check = utf8Check::walk) {
  parsedCatalog p;
  p.writeEntries = writeEntries;
  // Room for the whole body keeps the buffer in one place while pieces are appended. Without it an
  // append may move the bytes the walk has already seen, and the answer must still be the same.
  if (roomForAll) p.body.reserve(body.size());
  catalogFeed walk(p);
  // Said before the first piece is fed, so the walk never begins a UTF-8 check of its own.
  if (check == utf8Check::apart) walk.leaveUTF8Check();
  size_t from = 0;
  // Runs once more than there are cuts, as the last piece goes from the last cut to the end. With
  // one cut at 3, a body of 10 bytes gives bytes 0 to 2 and then 3 to 9. A cut at 0 or at the very
  // end gives an empty piece, so feed must accept that too.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    size_t to = i < cuts.size() ? cuts[i] : body.size();
    p.body.append(body, from, to - from);
    // The view covers only the new bytes, but it points into p.body, where the earlier bytes lie
    // directly before it.
    walk.feed(std::string_view(p.body).substr(from));
    from = to;
  }
  // The argument tells finish whether the check made beside the walk was sure of the body. When
  // the walk checks UTF-8 itself the argument is false, and the fast check is not run at all.
  bool good = walk.finish(check == utf8Check::apart && core::firstValueFast(body).has_value());
  return keptOf(p, good);
}

// Gives the answer that the pieces are measured against: the body is complete before
// readCatalogText starts on it.
std::string walkedWhole(const std::string& body, bool writeEntries) {
  parsedCatalog p;
  p.writeEntries = writeEntries;
  p.body = body;
  bool good = readCatalogText(p);
  return keptOf(p, good);
}

// The body cut anywhere (inside a text, an escape, a UTF-8 sequence, a number, a
// member name, between a document and what follows it) is read as in one walk.
TEST(Catalog, WalkedWhileItArrivesAsInOneWalk) {
  const std::string catalog =
      "{\"updated\":\"2025-01-01\",\"count\":-12345.5e-3,\"list\":[\n"
      " {\"id\":\"app-1\",\"name\":\"\xd7\xaa\xd7\x95\xd7\x9b\xd7\xa0\xd7\x94 \\\"\xd7\x90\\\" \\u05d1\","
      "\"tags\":[\"\xd7\x92\xd7\xa8\xd7\xa1\xd7\x94 1.2.3\",\"\\ud83d\\ude00 \xf0\x9f\x98\x80\",null],"
      "\"download\":true,\"url\":\"downloads/a.exe\",\"released\":\"2024-05-01\","
      "\"extra\":{\"n\":[1,-2.5e10,true,null,{\"id\":7}]}},\n"
      " {\"ID\":\"app-2\",\"Name\":\"\xd7\xa9\xd7\x9d\\\\\\n\",\"released\":\"2024-06-01\",\"tags\":null,"
      "\"description\":\"<b>&amp;</b>\\u2028\"},\n"
      " {\"i\\u0064\":\"app-3\",\"name\":\"\xd7\x92\",\"released\":\"2024-05-01\",\"version\":\"9\"},\n"
      " {\"id\":\"Bad\",\"name\":\"x\"}\n"
      "]}  \n";
  // The fast check is not sure of surrogate escapes; without them it is sure of the
  // catalog, so that a walk that left it the UTF-8 check takes its own answer.
  std::string sureCatalog = catalog;
  // Two escapes of six characters and the space after them make the 13 characters removed.
  sureCatalog.erase(sureCatalog.find("\\ud83d\\ude00 "), 13);
  // These two hold the premise of the test. If the fast check became sure of both bodies, or of
  // neither, one way through finish would no longer be tried with a good catalog.
  ASSERT_FALSE(core::firstValueFast(catalog));
  ASSERT_TRUE(core::firstValueFast(sureCatalog));
  struct Case {
    std::string body, why;
  };
  // The cut of six characters takes the line end before "]}", the "]}" itself, two spaces and the
  // last line end, so the list is never closed. A body that goes wrong has to be refused wherever
  // it is cut, just as a good one has to be accepted.
  const Case cases[] = {
      {catalog, "a catalog with escapes, Hebrew, numbers and unknown members"},
      {sureCatalog, "a catalog the fast check is sure of"},
      {catalog.substr(0, catalog.size() - 6), "cut off"},
      {catalog + "x", "text after the document"},
      {catalog + "{}", "a second document"},
      {catalogOf({entry("a"), R"({"id":"b","name":5})"}), "a number where text belongs"},
      {"{\"list\":[{\"id\":\"a\",\"name\":\"\xd7\"}]}", "a UTF-8 sequence cut short"},
      {"{\"list\":[{\"id\":\"a\",\"name\":\"\xff\xfe\"}]}", "not UTF-8"},
      {R"({"list":[{"id":"a","name":"n"}],"list":[{"id":"b","name":"m"}]})", "only the last list is read"},
      {R"({"list":[{"id":"a","name":"n"}]})", "a short one"},
      {R"({"list":[]})", "empty list"},
  };
  for (utf8Check check : {utf8Check::walk, utf8Check::apart}) {
    for (bool writeEntries : {false, true}) {
      for (auto& c : cases) {
        const std::string want = walkedWhole(c.body, writeEntries);
        // Two walks that both say "bad" would agree and prove nothing, so the good catalogs must
        // give three lines: four entries less the one whose id is "Bad". Line ends inside names do
        // not count, as they are written as escapes.
        if (c.why.starts_with("a catalog")) { ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 3) << want; }
        EXPECT_EQ(fedInPieces(c.body, {}, writeEntries, true, check), want) << c.why;
        // Both ends are included, so the whole body also comes after an empty piece and before
        // one.
        for (size_t cut = 0; cut <= c.body.size(); ++cut)
          ASSERT_EQ(fedInPieces(c.body, {cut}, writeEntries, true, check), want) << c.why << ", cut at " << cut;
        std::vector<size_t> everyByte;
        // Cuts from 1 to the size less one give pieces of exactly one byte, so each multi-byte
        // character and escape is split at all its inner places.
        for (size_t i = 1; i < c.body.size(); ++i) everyByte.push_back(i);
        EXPECT_EQ(fedInPieces(c.body, everyByte, writeEntries, true, check), want) << c.why << ", a byte at a time";
        // Without room for the whole body its buffer moves as it grows: read again whole.
        EXPECT_EQ(fedInPieces(c.body, everyByte, writeEntries, false, check), want) << c.why << ", moved";
      }
    }
  }
  // A body of no bytes is no document, whichever side checks the UTF-8.
  EXPECT_EQ(fedInPieces("", {}, true), "bad");
  EXPECT_EQ(fedInPieces("", {}, true, true, utf8Check::apart), "bad");
}

// The list's answer as it is sent: exactly the bytes its length announced, the head
// once and the tail once whatever the number of entries, then the end; with or
// without the spare room a live read leaves for the first piece.
TEST(Catalog, TheListAnswerIsSentWholeAndOnce) {
  const std::string bigName(300000, 'x');  // four of them fill more than one piece
  for (int entries : {0, 1, 4, 8})
    for (bool spare : {false, true}) {
      std::string body = R"({"list":[{"id":"Filtered","name":"out"})";  // a list, though none is kept
      std::string want = "H";
      for (int i = 0; i < entries; ++i) {
        std::string id = "a" + std::to_string(i);
        // The release texts rise from "2000" with the index, so the newest entry is the last one
        // written and the answer must turn the order round.
        body += "," + entry(id, bigName, cat({R"(,"released":"200)", std::to_string(i), "\""}));
      }
      body += "]}";
      auto p = std::make_shared<parsedCatalog>();
      p->writeEntries = true;
      p->body = body;
      ASSERT_TRUE(readCatalogText(*p));
      // Reserving gives `spare` a buffer with an address of its own, noted on the next line before
      // the answer takes it over. Comparing each piece with that address shows that one buffer is
      // passed along instead of a new one being made.
      if (spare) p->spare.reserve(2 << 20);
      const char* room = spare ? p->spare.data() : nullptr;
      // The test comes before the decrement, so the unsigned index stops at 0 without wrapping: 4
      // entries are visited as 3, 2, 1, 0. `n` counts the other way and is 0 only for the first
      // entry, which gets no comma. The filtered entry has no place in `writtenKept`, so the
      // indexes match the ids.
      for (size_t n = 0, i = entries; i-- > 0; ++n) {
        const writtenEntry& e = p->writtenKept[i];
        want += (n ? "," : "") + p->written.substr(e.from, e.to - e.from);
      }
      want += "T";
      // The expected text is finished before the answer receives `p`, so nothing the answer does
      // to `p` can change it.
      core::jsonStream s = listAnswer(p, "H", "T");
      std::string got, piece;
      int pieces = 0;
      // The limit of 20 pieces turns an answer that never ends into a failed check instead of a
      // test that hangs.
      for (; pieces < 20; ++pieces) {
        // The end is a true result with an empty piece. The same string is handed back on each
        // call, which is how its buffer can be used again.
        ASSERT_TRUE(s.body->next(piece));
        if (spare) { ASSERT_EQ(piece.data(), room) << "every piece is made in the spare room"; }
        if (piece.empty()) break;
        got += piece;
      }
      EXPECT_LT(pieces, 20) << entries << " entries: the answer never ends";
      // The announced length counts the head, the commas and the tail as well as the entries, and
      // it must match what was really sent.
      EXPECT_EQ(s.body->length, want.size()) << entries;
      EXPECT_EQ(got, want) << entries;
    }
}

TEST(Catalog, EntryOutputFormHasEveryMemberInOrder) {
  catItem c;
  c.ID = "a";
  c.Name = "<b>&";
  c.URL = "downloads/a.exe";
  c.Download = true;
  c.Windows = true;
  EXPECT_EQ(
      itemJSON(c),
      R"({"id":"a","name":"\u003cb\u003e\u0026","section":"","category":"","description":"","tags":null,)"
      R"("url":"downloads/a.exe","download":true,"guide":"","icon":"","released":"","version":"","windows":true})");
  // An unset Tags is written as null and a set but empty one as [], so the two must not be treated
  // as the same.
  c.Tags = std::vector<std::string>{};
  EXPECT_NE(itemJSON(c).find(R"("tags":[],)"), std::string::npos);
  c.Tags = std::vector<std::string>{"גרסה 1.0", "x\"y\u2028"};
  EXPECT_NE(itemJSON(c).find(R"("tags":["גרסה 1.0","x\"y\u2028"],)"), std::string::npos);
}

TEST(Catalog, SortPutsLaterReleasesFirstAndKeepsTiesInOrder) {
  std::vector<catItem> list;
  for (auto [id, released] : std::initializer_list<std::pair<const char*, const char*>>{{"a", "2024-11-05"},
                                                                                        {"b", ""},
                                                                                        {"c", "2025-02-20"},
                                                                                        {"d", "2024-11-05"},
                                                                                        {"e", ""},
                                                                                        {"f", "2025-02-20"},
                                                                                        {"g", "\u05d0"}}) {
    catItem c;
    c.ID = id;
    c.Released = released;
    list.push_back(c);
  }
  sortByRelease(list);
  // Bytes compare unsigned: a Hebrew letter (0xD7...) is greater than any digit.
  EXPECT_EQ(idsOf(list), (std::vector<std::string>{"g", "c", "f", "a", "d", "b", "e"}));

  // The list's own order over the entries it wrote, with texts that agree in their
  // first sixteen bytes, or differ only by a zero byte or their length.
  std::string body = R"({"list":[)";
  const std::pair<const char*, const char*> entries[] = {
      {"a", "2024-11-05"},
      {"b", ""},
      {"c", "2025-02-20"},
      {"d", "2024-11-05"},
      {"e", ""},
      {"f", "2025-02-20"},
      {"g", "\u05d0"},
      {"h", "2024-11-05T10:00:01"},
      {"i", "2024-11-05T10:00:02"},
      {"j", "2024-11-05T10:00:01"},
      {"k", R"(2024-11-05\u0000)"},
      {"l", "2024-11-05T10:00"},
      {"m", R"(\u0000)"},
  };
  for (auto& [id, released] : entries)
    body += cat({body.back() == '[' ? "" : ",", R"({"id":")", id, R"(","name":"n","released":")", released, R"("})"});
  body += "]}";
  parsedCatalog p;
  p.writeEntries = true;
  p.body = body;
  ASSERT_TRUE(readCatalogText(p));
  std::string order;
  // The order holds positions among the kept entries. All entries are kept here, so a position is
  // also an index into `entries`.
  for (size_t i : releaseOrderOf(p)) order += entries[i].first;
  // h, i, j and l share the sixteen bytes "2024-11-05T10:00", so only what follows decides: i has
  // the later second, h and j tie and keep their order, and l ends there and comes after them. k
  // is a zero byte longer than a and d and stands before them, as m does before b and e.
  EXPECT_EQ(order, "gcfihjlkadmbe");

  // Many entries whose texts share long beginnings, end in zero bytes or run past
  // sixteen bytes, in the order of a plain stable sort of the whole texts.
  parsedCatalog many;
  std::vector<std::string> texts;
  // The seed is fixed, so a failure shows up again with the same texts.
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps by definition, so the series is the same on every platform. The
  // shift binds before the mask; bits 16 to 30 are used, and the remainder gives 0 to k - 1.
  auto draw = [&](std::uint32_t k) { return ((seed = seed * 1103515245 + 12345) >> 16 & 0x7fff) % k; };
  for (int i = 0; i < 3000; ++i) {
    // Takes 0 to 9 characters of a nine-character beginning, so that many texts agree for a while
    // and then part.
    std::string t = std::string("2024-11-0").substr(0, draw(10));
    // Adds single bytes until the text has its drawn length of up to 21, which takes some past the
    // sixteenth byte. The literal is split after \xd7 because the digits 0 and 9 would otherwise
    // be read as part of the hexadecimal escape. Its seven bytes match the range of draw(7).
    for (size_t len = draw(22); t.size() < len;)
      t += "\0\x7f\xd7"
           "09-T"[draw(7)];
    texts.push_back(t);
  }
  // The two keys are taken at bytes 0 and 8 of the text. The offsets are 0 because no written text
  // is involved in ordering.
  for (auto& t : texts) many.writtenKept.push_back({t, 0, 0, releaseKey(t, 0), releaseKey(t, 8)});
  std::vector<size_t> want(texts.size());
  for (size_t i = 0; i < want.size(); ++i) want[i] = i;
  // std::string compares its bytes as unsigned, so this plain sort puts 0xD7 above the digits, and
  // a stable sort leaves equal texts in their order. Both are required of releaseOrderOf.
  std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) { return texts[a] > texts[b]; });
  EXPECT_EQ(releaseOrderOf(many), want);
}

TEST(HubState, DecodingSkipsWhatIsWrongAndKeepsTheRest) {
  struct Case {
    std::string text;
    size_t installed;
    bool desktop;
    size_t fav;
    std::string why;
  };
  // A member of the wrong type counts as absent while its neighbours are kept, but a text that is
  // not one whole document gives the defaults: nothing installed, no marks, desktop on. In the row
  // with three marks "yes" is dropped and false is kept, so two remain; a mark's presence does not
  // mean that it is true.
  const Case cases[] = {
      {"", 0, true, 0, "empty file"},
      {"not json", 0, true, 0, "not JSON"},
      {"[1]", 0, true, 0, "not an object"},
      {R"({"installed":{},"fav":{}})", 0, true, 0, "no desktop key"},
      {R"({"desktop":false})", 0, false, 0, "desktop false"},
      {R"({"Desktop":false})", 0, false, 0, "names without regard to case"},
      {R"({"installed":null,"fav":null,"desktop":null})", 0, true, 0, "nulls"},
      {R"({"installed":5,"desktop":false,"fav":{"a":true}})", 0, false, 1, "installed of the wrong type"},
      {R"({"installed":{"a":{"file":"a.exe"}},"desktop":"no","fav":[1]})", 1, true, 0,
       "desktop and fav of the wrong type"},
      {R"({"installed":{"a":{"file":"a.exe"},"b":3},"fav":{"a":true,"b":"yes","c":false}})", 1, true, 2,
       "records and marks of the wrong type"},
      {R"({"desktop":false} trailing)", 0, true, 0, "text after the document"},
  };
  for (auto& c : cases) {
    hubData h = decodeHub(c.text);
    EXPECT_EQ(h.Installed.size(), c.installed) << c.why;
    EXPECT_EQ(h.Desktop, c.desktop) << c.why;
    EXPECT_EQ(h.Fav.size(), c.fav) << c.why;
  }
  hubData h =
      decodeHub(R"({"installed":{"a":{"version":5,"file":"a.exe","name":"n","at":"2025-01-02","desktop":true}}})");
  // The count is checked before operator[] is used, since that would quietly create an empty
  // record for a missing id.
  ASSERT_EQ(h.Installed.count("a"), 1u);
  EXPECT_EQ(h.Installed["a"].Version, "") << "a member of the wrong type is skipped";
  EXPECT_EQ(h.Installed["a"].File, "a.exe");
  EXPECT_EQ(h.Installed["a"].Name, "n");
  EXPECT_EQ(h.Installed["a"].At, "2025-01-02");
  EXPECT_TRUE(h.Installed["a"].Desktop);
}

TEST(HubState, EncodedIndentedInFieldOrderWithSortedKeys) {
  hubData h;
  h.Installed["zz"] = installed{"1.0", "z.exe", "<Z>", "2025-01-02", true};
  h.Installed["aa"] = installed{"", "a.exe", "א", "2025-01-03", false};
  h.Desktop = false;
  h.Fav["b"] = true;
  h.Fav["a"] = true;
  // One space of indent for each level and no line end after the last brace. "zz" was put in first
  // and still comes second, so the same state gives the same text whatever the order of the
  // changes.
  EXPECT_EQ(encodeHub(h),
            "{\n"
            " \"installed\": {\n"
            "  \"aa\": {\n"
            "   \"version\": \"\",\n"
            "   \"file\": \"a.exe\",\n"
            "   \"name\": \"א\",\n"
            "   \"at\": \"2025-01-03\",\n"
            "   \"desktop\": false\n"
            "  },\n"
            "  \"zz\": {\n"
            "   \"version\": \"1.0\",\n"
            "   \"file\": \"z.exe\",\n"
            "   \"name\": \"\\u003cZ\\u003e\",\n"
            "   \"at\": \"2025-01-02\",\n"
            "   \"desktop\": true\n"
            "  }\n"
            " },\n"
            " \"desktop\": false,\n"
            " \"fav\": {\n"
            "  \"a\": true,\n"
            "  \"b\": true\n"
            " }\n"
            "}");
  // A fresh state has the desktop on, the same default that decodeHub falls back to.
  EXPECT_EQ(encodeHub(hubData{}), "{\n \"installed\": {},\n \"desktop\": true,\n \"fav\": {}\n}");
  hubData back = decodeHub(encodeHub(h));
  EXPECT_EQ(back.Installed["zz"].Name, "<Z>");
  EXPECT_EQ(back.Fav.size(), 2u);
  EXPECT_FALSE(back.Desktop);
}

// The shortcut a record owns is written after the five members older copies read,
// and only when an install chose it, so a record without one is written as before.
TEST(HubState, OwnedShortcutIsAnAdditionOlderCopiesIgnore) {
  hubData h;
  // Desktop is false and DesktopShortcut true, so a mix-up of the two members would show in the
  // checks below.
  h.Installed["a"] = installed{"1.0", "a.exe", "A", "2025-01-02", false, "A (2).lnk", true};
  const std::string text = encodeHub(h);
  // The searched text runs on to the record's closing brace, which proves that the two members
  // come last and in this order.
  EXPECT_NE(text.find("   \"desktop\": false,\n   \"shortcut\": \"A (2).lnk\",\n   \"desktopShortcut\": true\n  }"),
            std::string::npos)
      << text;
  hubData back = decodeHub(text);
  EXPECT_EQ(back.Installed["a"].Shortcut, "A (2).lnk");
  EXPECT_TRUE(back.Installed["a"].DesktopShortcut);
  EXPECT_FALSE(back.Installed["a"].Desktop);
  // The page's answer keeps its five members.
  EXPECT_EQ(hubStateJSON(h.Installed),
            R"({"a":{"version":"1.0","file":"a.exe","name":"A","at":"2025-01-02","desktop":false}})");
}

TEST(HubState, InstalledOutputForm) {
  installedMap m;
  m["b"] = installed{"2.0", "b.exe", "ב", "2025-01-02", true};
  m["a"] = installed{"", "a.exe", "&", "2025-01-01", false};
  // The same members as in hub.json, but without white space; an empty version is still written.
  EXPECT_EQ(hubStateJSON(m), R"({"a":{"version":"","file":"a.exe","name":"\u0026","at":"2025-01-01","desktop":false},)"
                             R"("b":{"version":"2.0","file":"b.exe","name":"ב","at":"2025-01-02","desktop":true}})");
  EXPECT_EQ(hubStateJSON({}), "{}");
}

// Reads an RFC 3339 text back into seconds since the epoch.
std::optional<std::int64_t> parseRFC3339(const std::string& s) {
  // The pattern is compiled on the first call and kept. A text that does not fit it gives no
  // value, which can never equal an expected time.
  static const boost::regex form(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|([+-])(\d\d):(\d\d))$)");
  boost::smatch m;
  if (!boost::regex_match(s, m, form)) return std::nullopt;
  auto num = [&](int i) { return static_cast<std::int64_t>(std::stoll(m[i].str())); };
  std::int64_t y = num(1), mo = num(2), d = num(3);
  // Days from the epoch of a Gregorian date (the usual civil-date sum).
  y -= mo <= 2;
  // Years are counted from March, so that the leap day falls at the end and January and February
  // belong to the year before. An era is 400 years, always 146,097 days; the 399 makes the
  // division round down for negative years too.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
  // The day within the March-based year. For 2000-02-29 the year becomes 1999, so era is 4, yoe
  // 399 and doy (153 * 11 + 2) / 5 + 28 = 365. The next line then gives 584388 + 145635 + 99 - 3 +
  // 365 - 719468 = 11016 days, which is 951782400 seconds.
  std::int64_t doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
  std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  std::int64_t t = days * 86400 + num(4) * 3600 + num(5) * 60 + num(6);
  if (m[7] != "Z") {
    std::int64_t off = num(9) * 3600 + num(10) * 60;
    if (off == 0) return std::nullopt;  // UTC is written "Z"
    // Local time is UTC plus the offset, so the offset is taken away again: 12:00+02:00 is 10:00
    // in UTC.
    t -= m[8] == "+" ? off : -off;
  }
  return t;
}

TEST(Catalog, TimesAreRFC3339WithTheLocalOffset) {
  // Among the times are the epoch, a day in July, the last second of 2024 and a leap day, so zones
  // with summer time are tried at both offsets. The offset is read from the text, so the check
  // holds in whatever zone the machine runs.
  for (std::int64_t t : {0LL, 1700000000LL, 1719792000LL, 1735689599LL, 951782400LL}) {
    std::string s = rfc3339Local(t);
    EXPECT_EQ(parseRFC3339(s), t) << s;
  }
}

TEST(Install, CheckOfTheDownloadedFile) {
  std::string dir = testenv::freshDir("check");
  // `n` is the size of the whole file, its opening mark included; the rest is filled with the
  // letter a.
  auto program = [](size_t n, std::string_view start = "MZ") {
    std::string s(start);
    s.resize(n, 'a');
    return s;
  };
  struct Case {
    std::string content;
    std::int64_t announced;
    std::string error;  // empty: accepted
    std::string why;
  };
  // Linux starts ELF files, which its stand-in of the check takes besides "MZ";
  // Windows takes only its own form.
  const std::string elf =
      "\x7f"
      "ELF";
  // The mark is written as two literals because the E after \x7f would be read as a further
  // hexadecimal digit.
  const std::string elfVerdict = testenv::onWindows() ? notProgramMessage : "";
  // The smallest size accepted is 102,400 bytes, and the two opening bytes are compared with
  // regard to case. An announced length above zero must equal the file's size exactly, in both
  // directions; 0 and -1 mean that there is nothing to compare with. A file of 102,399 bytes is
  // refused as no program even when its length is as announced.
  const Case cases[] = {
      {program(102400), 102400, "", "exactly 100 KiB"},
      {program(102400, elf), 102400, elfVerdict, "an ELF program of 100 KiB"},
      {program(102399, elf), -1, notProgramMessage, "an ELF file one byte short of 100 KiB"},
      {program(102400,
               "\x7f"
               "EL"),
       -1, notProgramMessage, "three bytes of the ELF mark"},
      {"\x7f"
       "ELF",
       -1, notProgramMessage, "the ELF mark alone"},
      {program(102400, "#!/bin/sh\n"), -1, notProgramMessage, "a script"},
      {program(102400), -1, "", "no length announced"},
      {program(102400), 0, "", "a length of 0 skips the size test"},
      {program(200000), 200000, "", "larger"},
      {program(102399), 102399, notProgramMessage, "one byte short of 100 KiB"},
      {program(102400), 102401, incompleteMessage, "shorter than announced"},
      {program(102400), 100, incompleteMessage, "longer than announced"},
      {program(102400, "ZM"), -1, notProgramMessage, "not MZ"},
      {program(102400, "mz"), -1, notProgramMessage, "MZ in small letters"},
      {"<!doctype html><html>blocked</html>", -1, notProgramMessage, "an HTML page"},
      {"M", -1, notProgramMessage, "one byte"},
      {"", -1, notProgramMessage, "empty"},
  };
  int i = 0;
  for (auto& c : cases) {
    std::string path = plat::joinPath(dir, cat({"f", std::to_string(++i), ".exe.part"}));
    ASSERT_TRUE(plat::writeFileDurable(path, c.content));
    auto r = checkExe(path, c.announced);
    // An accepted file is turned into an empty text, so one comparison covers both outcomes and
    // the exact message.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.why;
  }
  auto missing = checkExe(plat::joinPath(dir, "missing.part"), -1);
  ASSERT_FALSE(missing);
  // A file that is not there gets a message of its own, apart from that for a file with the wrong
  // content. For a folder only the refusal is checked.
  EXPECT_EQ(missing.error(), notSavedMessage);
  auto folder = checkExe(dir, -1);
  EXPECT_FALSE(folder);
}

TEST(Install, MessagesAndJobsOutputForm) {
  EXPECT_EQ(statusMessage(404), "ההורדה לא הצליחה (קוד 404). נסו שוב מאוחר יותר.");
  std::map<std::string, progress> jobs;
  jobs["b"] = progress{jobState::error, 5, -1, "x<y", "שם"};
  jobs["a"] = progress{jobState::down, 0, 0, "", ""};
  // The error member is left out when it is empty, but an empty name is written. A total of -1 is
  // passed on as it is.
  EXPECT_EQ(jobsJSON(jobs), R"({"a":{"state":"down","done":0,"total":0,"name":""},)"
                            R"("b":{"state":"error","done":5,"total":-1,"error":"x\u003cy","name":"שם"}})");
  EXPECT_EQ(jobsJSON({}), "{}");
}

TEST(SiteLinks, OpenPaths) {
  const std::string site = trimmedSite();
  struct Case {
    std::string path;
    std::string address;  // empty: refused
  };
  const Case cases[] = {
      {"https://example.org/x?a=1&b", "https://example.org/x?a=1&b"},
      {"https://a b", "https://a b"},
      {"https://", "https://"},
      {"tool/luach-shana", site + "/tool/luach-shana"},
      {"///tool", site + "/tool"},
      {"/request", site + "/request"},
      {"", site + "/"},
      {"#contact", site + "/#contact"},
      {"http://x/", site + "/http://x/"},
      {"https:/", site + "/https:/"},
      {"HTTPS://x", site + "/HTTPS://x"},
      {"tools/x/..", ""},
      {"..", ""},
      {"a..b", ""},
      {"a b", ""},
      {"a\\b", ""},
      {"a\"b", ""},
      {"a<b", ""},
      {"a>b", ""},
      {"/ lead", ""},
  };
  for (auto& c : cases) {
    auto r = siteAddress(c.path);
    if (c.address.empty()) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), badLinkMessage) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(*r, c.address) << c.path;
    }
  }
}

TEST(Shortcuts, NamesFollowSafeNames) {
  const std::string ext = plat::shortcutStyleHere() == plat::shortcutStyle::windowsLink ? ".lnk" : ".desktop";
  EXPECT_EQ(shortcutName("לוח שנה עברי"), "לוח שנה עברי" + ext);
  // The colon and the space after it leave a single space, the slash becomes one, and the question
  // mark at the end leaves nothing behind.
  EXPECT_EQ(shortcutName("דוח: ינואר/פברואר?"), "דוח ינואר פברואר" + ext);
  // When no usable character remains, or none was given, a fixed name is used, so the result is
  // never a bare extension.
  EXPECT_EQ(shortcutName("<>:?*"), "תוכנה" + ext);
  EXPECT_EQ(shortcutName(""), "תוכנה" + ext);
  // NUL is a device name on Windows and cannot name a file there, so it gets an underscore, and
  // does so on other systems too.
  EXPECT_EQ(shortcutName("NUL"), "NUL_" + ext);
}

TEST(Shortcuts, PowerShellGetsTheFixedScriptAndThePathsOnlyInTheEnvironment) {
  // The second path holds quotes, a dollar sign, a back quote and a semicolon, all of which have a
  // meaning in PowerShell. The same fixed arguments are expected for both paths, which shows that
  // no part of a path is built into the script.
  for (std::string target : {std::string(R"(C:\Users\a b\AppData\Local\Programs\Quorvi\apps\x\x.exe)"),
                             std::string(R"(C:\Users\o'"$env:x;`n\apps\x\x.exe)")}) {
    std::string link = R"(C:\Users\q\Start Menu\Programs\Velmaro\שם.lnk)";
    plat::processOptions o = linkCommand(link, target);
    EXPECT_EQ(o.program, "powershell.exe");
    EXPECT_EQ(o.args,
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                        "$s=(New-Object -ComObject WScript.Shell).CreateShortcut($env:QV_LNK);"
                                        "$s.TargetPath=$env:QV_TGT;$s.WorkingDirectory=$env:QV_DIR;"
                                        "$s.IconLocation=$env:QV_TGT+',0';$s.Save()"}));
    EXPECT_TRUE(o.hidden);
    EXPECT_TRUE(o.rawCommandLine.empty());
    EXPECT_TRUE(o.workDir.empty());
    using kv = std::pair<std::string, std::string>;
    // The script reads these three variables by name while it runs, so their names must agree with
    // the text above. The working folder is the one that holds the program.
    EXPECT_EQ(o.env, (std::vector<kv>{{"QV_LNK", link}, {"QV_TGT", target}, {"QV_DIR", plat::parentPath(target)}}));
  }
}

TEST(Shortcuts, DesktopEntryQuotesAndEscapesThePath) {
  // Only Exec puts the path in quotes; Path and Icon take it as it is, and Path is the program's
  // folder.
  EXPECT_EQ(desktopEntry("לוח שנה", "/home/u/.local/share/Programs/Quorvi/apps/luach-shana/luach-shana.exe"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=לוח שנה\n"
            "Exec=\"/home/u/.local/share/Programs/Quorvi/apps/luach-shana/luach-shana.exe\"\n"
            "Path=/home/u/.local/share/Programs/Quorvi/apps/luach-shana\n"
            "Icon=/home/u/.local/share/Programs/Quorvi/apps/luach-shana/luach-shana.exe\n"
            "Terminal=false\n");
  // Quotes, dollars, back quotes and backslashes are escaped inside the quotes, then
  // every backslash again as the file's string escape; "%" is doubled; a line end
  // cannot start a key of its own.
  std::string e = desktopEntry("n", "/p/a \"b\" $c `d` \\e %f\nExec=evil/x.exe");
  // One backslash in the path becomes two for the quotes and four for the file's string escape,
  // which this literal writes as eight. A quote becomes two backslashes and the quote.
  EXPECT_NE(e.find("Exec=\"/p/a \\\\\"b\\\\\" \\\\$c \\\\`d\\\\` \\\\\\\\e %%f\\nExec=evil/x.exe\"\n"),
            std::string::npos)
      << e;
  // Path gets the string escape alone, so one backslash becomes two and the percent sign stays
  // single. The text ends at "Exec=evil" because the folder is cut at the last slash.
  EXPECT_NE(e.find("Path=/p/a \"b\" $c `d` \\\\e %f\\nExec=evil\n"), std::string::npos) << e;
  EXPECT_EQ(e.find("\nExec=evil"), std::string::npos) << e;
}

}  // namespace
