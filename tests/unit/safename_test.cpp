// Safe file names and free paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/files.h"
#include "storage/safename.h"
#include "support/testenv.h"

using namespace storage;

namespace {

// Concatenation by appending (GCC 12 warns falsely about "text" + std::string).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// The count n is in copies of s, not in bytes or code points: 60 copies of a two-byte Hebrew
// letter make 120 bytes, and 30 copies of a letter with its mark make 60 code points. The length
// rows below rest on that difference. An n of zero gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One row of a table: the text given to safeName, the name it must return, and a reason that is
// printed when the row fails, since all rows share one EXPECT line.
struct nameCase {
  std::string name, expected, why;
};

// The rows fix the order of the steps as well as their results. Forbidden characters turn into
// spaces, runs collapse and the ends are trimmed first; then comes the cut to 60 code points,
// after which nothing is trimmed again. A change of order shows up in the rows with 58 or 59
// letters followed by spaces or dots.
TEST(SafeName, Table) {
  const std::string fb = "Velmaro";
  const std::string heb = "\u05d0";        // one Hebrew letter, two bytes
  const std::string accented = "e\u0301";  // a letter and a combining mark: two code points
  const std::string emoji = "\U0001F600";  // four bytes
  // The row with NUL passes a length, as a plain literal would end at the NUL. The U+001F literal
  // is split in two because a hex escape takes in all hex digits that follow, and "b" is one. For
  // the cut, "x" and 30 marked letters are 61 code points, so the last mark goes and a bare "e"
  // stays. "CON." with 56 letters is 60 already; the added underscore pushes one letter out,
  // leaving 55.
  const nameCase cases[] = {
      {"דוח: ינואר/פברואר?", "דוח ינואר פברואר", "forbidden characters become spaces, runs collapse"},
      {"report...", "report", "trailing dots"},
      {"report . .", "report", "trailing dots and spaces mixed"},
      {"", fb, "empty"},
      {"<>:\"/\\|?*", fb, "only forbidden characters"},
      {" ?\t* \n/ ", fb, "forbidden characters and white space"},
      {"...", fb, "only dots"},
      {". . .", fb, "dots and spaces"},
      {"a::b", "a b", "a run of forbidden characters is one space"},
      {"a : b", "a b", "forbidden character between spaces"},
      {std::string("a\0b", 3), "a b", "NUL is a control character"},
      {"a\x1f"
       "b\x7f",
       "a b", "U+001F is forbidden; DEL, invisible, is dropped"},
      {"  a    b  ", "a b", "ASCII white space trimmed and collapsed"},
      {"\u3000a\u00a0\u2003b\u2029", "a b", "Unicode white space trimmed and collapsed"},
      {"a\u200bb", "a\u200bb", "a zero-width space is not white space"},
      {".hidden", ".hidden", "a leading dot stays"},
      {". a", ". a", "a leading dot and space stay"},
      {"שלום.", "שלום", "Hebrew with a trailing dot"},
      {"שָׁלוֹם", "שָׁלוֹם", "combining marks stay"},
      {repeat("a", 70), repeat("a", 60), "70 letters keep the first 60"},
      {repeat("a", 60), repeat("a", 60), "60 letters stay whole"},
      {repeat("a", 500), repeat("a", 60), "500 letters"},
      {repeat(heb, 70), repeat(heb, 60), "the cut counts code points, not bytes"},
      {repeat(heb, 60), repeat(heb, 60), "60 Hebrew letters stay whole"},
      {repeat(emoji, 61), repeat(emoji, 60), "four-byte characters are never split"},
      {repeat(accented, 30), repeat(accented, 30), "60 code points with marks stay whole"},
      {cat({"x", repeat(accented, 30)}), cat({"x", repeat(accented, 29), "e"}), "a mark past the cut is dropped"},
      {cat({repeat("a", 59), " b"}), cat({repeat("a", 59), " "}), "nothing is trimmed after the cut (space)"},
      {cat({repeat("a", 59), ".b"}), cat({repeat("a", 59), "."}), "nothing is trimmed after the cut (dot)"},
      {cat({repeat("a", 58), "  ..  "}), repeat("a", 58), "trailing dots and spaces go before the cut"},
      // Windows device names would reach a device instead of a file.
      {"CON", "CON_", "device name"},
      {"con", "con_", "device names ignore letter case"},
      {"nul.txt", "nul_.txt", "a device name with an extension"},
      {"Aux .tar.gz", "Aux_ .tar.gz", "spaces before the dot do not hide a device name"},
      {"CON.", "CON_", "the trailing dot goes first"},
      {"PRN", "PRN_", "PRN"},
      {"COM1", "COM1_", "COM1"},
      {"com9.backup", "com9_.backup", "COM9"},
      {"LPT1", "LPT1_", "LPT1"},
      {"Lpt9", "Lpt9_", "LPT9"},
      {"COM0", "COM0_", "COM0"},
      {"LPT\u00b9", "LPT\u00b9_", "superscript digits"},
      {"CONIN$", "CONIN$_", "console input"},
      {"conout$.x", "conout$_.x", "console output"},
      {"CON:x", "CON x", "a device name followed by more text is a plain name"},
      {"CONSOLE", "CONSOLE", "a longer word is a plain name"},
      {"COM10", "COM10", "two digits are a plain name"},
      {"COMa", "COMa", "a letter after COM is a plain name"},
      {"xnul", "xnul", "a device name inside a word"},
      {".con", ".con", "a device name after a leading dot"},
      {cat({"CON.", repeat("a", 56)}), cat({"CON_.", repeat("a", 55)}), "the mark stays within 60 code points"},
  };
  for (auto& c : cases) EXPECT_EQ(safeName(c.name, fb), c.expected) << c.why;
}

// The controls that reorder what a name shows are dropped, so that a name cannot
// display one extension while it ends in another.
TEST(SafeName, BidirectionalControlsAreDropped) {
  const std::string fb = "Velmaro";
  // Two ranges, U+202A to U+202E and U+2066 to U+2069, written out in full. The rows further down
  // test the characters just outside them, so a range that is one too wide or too narrow fails
  // here or there.
  const char* controls[] = {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (size_t i = 0; i < std::size(controls); ++i) {
    // The result is "ab" and not "a b": these characters vanish, while a forbidden one such as ":"
    // would leave a space.
    EXPECT_EQ(safeName(cat({"a", controls[i], "b"}), fb), "ab") << "control " << i;
    EXPECT_EQ(safeName(controls[i], fb), fb) << "control " << i << " alone leaves nothing";
  }
  // Dropping has to come before the other steps. "C", a control, "ON" must already be "CON" when
  // device names are looked for, and a dot or space next to a control must be at the edge when the
  // ends are trimmed. Ten controls before 60 letters are 70 code points; if they still counted at
  // the cut, just 50 letters would be left.
  const nameCase cases[] = {
      {"photo\u202Egpj.exe", "photogpj.exe", "a right-to-left override before a reversed extension"},
      {"\u2067\u05d3\u05d5\u05d7\u2069.exe", "\u05d3\u05d5\u05d7.exe", "an isolate around Hebrew"},
      {"a \u202E b", "a b", "between spaces: the spaces collapse"},
      {"report.\u202C", "report", "a trailing dot behind a control still goes"},
      {"\u202E report", "report", "leading white space behind a control is trimmed"},
      {"C\u202EON", "CON_", "a device name hidden by a control is still seen"},
      {cat({repeat("\u202E", 10), repeat("a", 60)}), repeat("a", 60), "dropped before the cut"},
      {"\u2029\u202F\u202F", fb, "neighbours U+2029 and U+202F are white space"},
      {"a\u2065\u206Ab", "a\u2065\u206Ab", "neighbours stay"},
  };
  for (auto& c : cases) EXPECT_EQ(safeName(c.name, fb), c.expected) << c.why;
}

// DEL, the C1 controls, the direction marks and a leading byte order mark show
// nothing in a file name, so they are dropped like the controls above.
TEST(SafeName, OtherInvisibleCharactersAreDropped) {
  const std::string fb = "Velmaro";
  // U+0080 and U+009F are the two ends of the C1 range. U+0085 lies inside it and is also white
  // space by Unicode's rules, yet it must be dropped and not become a space.
  const char* invisible[] = {"\x7F", "\u0080", "\u0085", "\u009B", "\u009F", "\u200E", "\u200F", "\u061C"};
  for (size_t i = 0; i < std::size(invisible); ++i) {
    EXPECT_EQ(safeName(cat({"a", invisible[i], "b"}), fb), "ab") << "character " << i;
    EXPECT_EQ(safeName(invisible[i], fb), fb) << "character " << i << " alone leaves nothing";
  }
  // A byte order mark counts as leading when nothing but white space, forbidden characters or
  // other such marks stand before it. The rows with \xC3 and \xA9 hold the two halves of one UTF-8
  // character with DEL between them: plain dropping would join them into a letter that was never
  // in the name, so one space takes the place of DEL, even for two DELs in a row. These literals
  // are split before "b" because it would be read as part of the hex escape.
  const nameCase cases[] = {
      {"\uFEFFreport", "report", "a leading byte order mark"},
      {"\uFEFF\uFEFF report", "report", "several, and the space behind them trimmed"},
      {" \uFEFFreport", "report", "behind leading white space it still leads"},
      {"?\uFEFF: report", "report", "behind forbidden characters it still leads"},
      {"re\uFEFFport", "re\uFEFFport", "inside the name it is no byte order mark and stays"},
      {"\uFEFF", fb, "alone it leaves nothing"},
      {"\u200Fדוח\u200F.docx", "דוח.docx", "marks around Hebrew"},
      {"report.\u200E", "report", "a trailing dot behind a mark still goes"},
      {"N\u0085UL", "NUL_", "a device name hidden by a C1 control is still seen"},
      {cat({repeat("\u200F", 10), repeat("a", 60)}), repeat("a", 60), "dropped before the cut"},
      {"a\xC3\x7F\xA9"
       "b",
       "a\xC3 \xA9"
       "b",
       "bytes of no character around it do not join into one"},
      {"a\xC3\x7F\x7F\xA9\xC3\xA9", "a\xC3 \xA9\xC3\xA9", "a character after them is left alone"},
      {"a\u00A0\u00A1\u200D\u2010b", "a \u00A1\u200D\u2010b",
       "neighbours: no-break space is white space, the rest stays"},
  };
  for (auto& c : cases) EXPECT_EQ(safeName(c.name, fb), c.expected) << c.why;
}

// The second call uses a fallback with spaces at both ends and a trailing dot, all of which
// safeName would trim from a name, so passing it through the same steps would be noticed.
TEST(SafeName, FallbackIsReturnedUnchanged) {
  EXPECT_EQ(safeName("???", "תוכנה"), "תוכנה");
  // The fallback is the caller's text, not itself made safe.
  EXPECT_EQ(safeName("", " a. "), " a. ");
}

// Googletest makes a new fixture object for each test, so dir is set up anew before each body runs
// and the expected numbers can start from an empty folder.
class FreePath : public testing::Test {
 protected:
  std::string dir = testenv::freshDir("free");
  std::string at(const std::string& name) { return plat::joinPath(dir, name); }
  // The single byte "x" is the mark of a file that was there before; later checks read it back to
  // show that nothing wrote over it.
  void touch(const std::string& name) { ASSERT_TRUE(plat::writeFileDurable(at(name), "x")); }
};

TEST_F(FreePath, NumbersCountUpAndAFreedNameIsTakenAgain) {
  // The request is the same in each round. What changes is the folder: touch takes the name just
  // returned, which pushes the next answer one number up.
  for (const char* expected : {"Velmaro.quorvi", "Velmaro (2).quorvi", "Velmaro (3).quorvi"}) {
    auto p = freePath(dir, "Velmaro", ".quorvi");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, at(expected));
    touch(expected);
  }
  // Now (2) is free while the plain name and (3) are taken. The search must return the lowest gap,
  // not one more than the highest number in use.
  ASSERT_TRUE(plat::removeFile(at("Velmaro (2).quorvi")));
  EXPECT_EQ(freePath(dir, "Velmaro", ".quorvi"), at("Velmaro (2).quorvi"));
}

TEST_F(FreePath, AFolderTakesTheNameAndTheLimitEndsTheSearch) {
  // A folder called a.csv blocks the name just as a file would, so a check for files alone is not
  // enough.
  ASSERT_TRUE(plat::makeDirs(at("a.csv")));
  EXPECT_EQ(freePath(dir, "a", ".csv"), at("a (2).csv"));
  touch("a (2).csv");
  touch("a (3).csv");
  // The last argument is the highest number that may be tried. With 3, the names a, a (2) and a
  // (3) are all taken and the result is nothing; with 4, the search gets as far as a (4).
  EXPECT_EQ(freePath(dir, "a", ".csv", 3), std::nullopt);
  EXPECT_EQ(freePath(dir, "a", ".csv", 4), at("a (4).csv"));
}

TEST_F(FreePath, CreateWritesTheContentUnderTheFirstFreeName) {
  touch("r.csv");
  auto p = createFreeFile(dir, "r", ".csv", "one");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, at("r (2).csv"));
  EXPECT_EQ(plat::readFile(*p).value_or(""), "one");
  // The taken file still holds the "x" from touch, so the new content went to the numbered name
  // alone.
  EXPECT_EQ(plat::readFile(at("r.csv")).value_or(""), "x");
  // Empty content is a valid request: it must produce a real file of size 0, not an error.
  auto empty = createFreeFile(dir, "e", ".quorvi", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(plat::fileSize(*empty), 0);
}

TEST_F(FreePath, CreateFailsAtTheLimitAndWhenTheFolderIsMissing) {
  touch("v.x");
  touch("v (2).x");
  // The limit of 2 allows v.x and v (2).x, both taken. The call must fail without falling back to
  // writing over one of them, which the two reads below confirm.
  auto full = createFreeFile(dir, "v", ".x", "new", 2);
  EXPECT_FALSE(full);
  EXPECT_EQ(plat::readFile(at("v.x")).value_or(""), "x");
  EXPECT_EQ(plat::readFile(at("v (2).x")).value_or(""), "x");

  // The folder is part of the caller's promise: a missing one is reported with an error text and
  // must not be created on the way.
  auto missing = createFreeFile(at("no-such-folder"), "v", ".x", "new");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(plat::fileExists(at("no-such-folder")));
}

// A separate look for a free name followed by a write would let two threads pick the same one. The
// test demands that finding and taking the name work as one step.
TEST_F(FreePath, ConcurrentCreatesNeverShareAName) {
  constexpr int n = 20;
  // Sized before the threads start, so each thread assigns to its own element and the vector never
  // moves; no lock is needed.
  std::vector<std::string> paths(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back(
        [&, i] { paths[i] = createFreeFile(dir, "Velmaro", ".quorvi", std::to_string(i)).value_or(""); });
  // The joins must come before any read of paths, as the threads write into it.
  for (auto& t : threads) t.join();
  // A failed create is stored as an empty string. Twenty distinct values could still include one
  // such failure, which is why the empty string is counted separately.
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(n));
  EXPECT_EQ(distinct.count(""), 0u);
  // Each file must hold the number of the thread that was given its path. The "?" for an
  // unreadable file equals none of the numbers 0 to 19.
  for (int i = 0; i < n; ++i) EXPECT_EQ(plat::readFile(paths[i]).value_or("?"), std::to_string(i)) << paths[i];
  // Exactly twenty entries in the folder also means that no temporary file stayed behind.
  EXPECT_EQ(plat::listDir(dir).size(), static_cast<size_t>(n));
}

}  // namespace
