// The Word writer's markup, fragment by fragment, as exact text: escaping, text
// runs, pictures, paragraphs, tables, the body and the fixed parts of the package.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "core/appinfo.h"
#include "core/base64.h"
#include "core/jsonrules.h"
#include "document/docx.h"
#include "document/model.h"
#include "document/wordxml.h"

using namespace doc;

namespace {

// Concatenation by appending (GCC 12 warns falsely about "text" + std::string).
std::string cat(std::initializer_list<std::string_view> parts) {
  // The views in the list may point at temporaries, such as the string plainRun returns; these
  // live until the full expression at the call ends. Copying every part into `out` before
  // returning is what makes the result independent of them.
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// Builds n copies of s back to back, and gives an empty string for n = 0. The escaping table uses
// it to say how many replacement characters come out: repeat(fffd, 3) is three characters of three
// bytes each, nine bytes in all.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The writer state is shared; each test holds its lock and starts from a new document.
class Writer : public testing::Test {
 protected:
  void SetUp() override {
    // The lock comes before the reset, since the assignment below already writes to the shared
    // state. The temporary lock is moved into the member, so the mutex stays held after SetUp
    // returns and through the whole test body.
    lock = std::unique_lock(writerMu);
    writer = writerState{};
  }
  void TearDown() override {
    // Pictures and the wide flag set by a test are dropped while the mutex is still held; whoever
    // takes the lock next finds an empty state. Unlocking first would let the reset run against
    // another holder.
    writer = writerState{};
    lock.unlock();
  }
  // A member and not a local, because it has to span SetUp, the test body and TearDown. GoogleTest
  // builds a new fixture object for each test, so it starts out owning nothing.
  std::unique_lock<std::mutex> lock;
};

// Sets the text alone and leaves size, colour, bold and picture at their defaults, so a run made
// here takes the default size of the paragraph it stands in.
DocRun text(std::string t) {
  DocRun r;
  r.text = std::move(t);
  return r;
}

// The opening that every expected run shares, left unclosed on purpose: the caller adds bold,
// colour, size and direction in that order and then closes w:rPr itself. plainRun, the mixed cases
// and the footer test all build on it.
const std::string rPrStart = "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";

// A text run of one line with no bold and no colour, at `halfPoints`.
std::string plainRun(std::string_view halfPoints, std::string_view escaped) {
  // The size is given as text in half points, so 12 points is "24", and it appears twice: w:sz for
  // ordinary script and w:szCs for complex script such as Hebrew. `escaped` goes in as it is, so a
  // caller must pass text in its already escaped form.
  return cat({rPrStart, "<w:sz w:val=\"", halfPoints, "\"/><w:szCs w:val=\"", halfPoints,
              "\"/><w:rtl/></w:rPr><w:t xml:space=\"preserve\">", escaped, "</w:t></w:r>"});
}

// ---- escaping

TEST(XmlText, EscapesAndReplacesWhatXmlCannotHold) {
  const std::string fffd = "\uFFFD";
  // Broken UTF-8 costs one U+FFFD for each bad byte, not one for each sequence: E2 82 followed by
  // "a" gives two replacements and then the "a". The string with U+0000 needs its explicit length
  // 3, or it would end at the zero byte. Literals such as "a\xff" "b" are split because a hex
  // escape swallows every hex digit after it, and "b" is one.
  const struct {
    std::string in, out, why;
  } cases[] = {
      {"", "", "empty"},
      {"plain שלום 123", "plain שלום 123", "ASCII and Hebrew unchanged"},
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "markup characters"},
      {"\"'", "&#34;&#39;", "quotes"},
      {"\t\n\r", "&#x9;&#xA;&#xD;", "tab, line feed, carriage return as references"},
      {std::string("a\0b", 3), "a" + fffd + "b", "U+0000"},
      {"\x01\x08\x0b\x0c\x1f", repeat(fffd, 5), "control characters"},
      {"\x7f", "\x7f", "DEL is in the XML range"},
      {"\xef\xbf\xbe\xef\xbf\xbf", fffd + fffd, "U+FFFE and U+FFFF"},
      {"\xef\xbf\xbd", fffd, "U+FFFD itself"},
      {"\xee\x80\x80", "\xee\x80\x80", "U+E000, first after the surrogates"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf", "U+D7FF, last before the surrogates"},
      {"\xed\xa0\x80", repeat(fffd, 3), "an encoded lone surrogate: every byte replaced"},
      {"\xed\xbf\xbf", repeat(fffd, 3), "an encoded trailing surrogate"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "a character past U+FFFF"},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "U+10FFFF"},
      {"\xf4\x90\x80\x80", repeat(fffd, 4), "past U+10FFFF"},
      {"a\xff"
       "b",
       "a" + fffd + "b", "a byte that never starts UTF-8"},
      {"\xc0\xaf", fffd + fffd, "overlong two-byte form"},
      {"\xe0\x80\xaf", repeat(fffd, 3), "overlong three-byte form"},
      {"\xe2\x82"
       "a",
       fffd + fffd + "a", "a sequence cut short"},
      {"\xd7", fffd, "a lead byte at the end"},
      {"\x80x", fffd + "x", "a continuation byte alone"},
  };
  for (auto& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << c.why;
}

// ---- text runs

TEST_F(Writer, TextRunsInEveryForm) {
  // Applies one change to a run whose text is "x", so that a case names just the field it is
  // about. The parameter is `auto` because every lambda passed in has its own type.
  auto with = [](auto change) {
    DocRun r = text("x");
    change(r);
    return r;
  };
  // A run's own size counts from 1 to 96 points and is doubled into half points: 96 gives "192".
  // Outside that range the default passed in is used, not a fixed 12, which the huge size shows by
  // expecting "22" from a default of 11. A colour is written only when it is exactly six
  // hexadecimal digits; otherwise the run is written without the colour element.
  const struct {
    std::int64_t defaultSize;
    DocRun run;
    std::string expected, why;
  } cases[] = {
      {12, text("שלום"), plainRun("24", "שלום"), "body default 12 points"},
      {12, text("a\nb"),
       cat({rPrStart, "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr>",
            "<w:t xml:space=\"preserve\">a</w:t><w:br/><w:t xml:space=\"preserve\">b</w:t></w:r>"}),
       "a line feed starts a new line inside the run"},
      {12, text(""), plainRun("24", ""), "empty text is one empty line"},
      {12, text("\n"),
       cat({rPrStart, "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr>",
            "<w:t xml:space=\"preserve\"></w:t><w:br/><w:t xml:space=\"preserve\"></w:t></w:r>"}),
       "a single line feed"},
      {12, text("a\r\nb"),
       cat({rPrStart, "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr>",
            "<w:t xml:space=\"preserve\">a&#xD;</w:t><w:br/><w:t xml:space=\"preserve\">b</w:t></w:r>"}),
       "a carriage return stays in its line"},
      {12, text("<&\x01"), plainRun("24", "&lt;&amp;\uFFFD"), "escaped text"},
      {12, with([](DocRun& r) { r.size = 96; }), plainRun("192", "x"), "size 96"},
      {12, with([](DocRun& r) { r.size = 1; }), plainRun("2", "x"), "size 1"},
      {12, with([](DocRun& r) { r.size = 97; }), plainRun("24", "x"), "size 97: default"},
      {12, with([](DocRun& r) { r.size = 0; }), plainRun("24", "x"), "size 0: default"},
      {12, with([](DocRun& r) { r.size = -5; }), plainRun("24", "x"), "size -5: default"},
      {11, with([](DocRun& r) { r.size = 1LL << 40; }), plainRun("22", "x"), "a huge size: default"},
      {22, text("x"), plainRun("44", "x"), "heading default"},
      {12, with([](DocRun& r) { r.b = true; }),
       cat({rPrStart, "<w:b/><w:bCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr>",
            "<w:t xml:space=\"preserve\">x</w:t></w:r>"}),
       "bold"},
      {12, with([](DocRun& r) { r.color = "a1b2c3"; }),
       cat({rPrStart, "<w:color w:val=\"a1b2c3\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/></w:rPr>",
            "<w:t xml:space=\"preserve\">x</w:t></w:r>"}),
       "lower-case colour kept as written"},
      {9, with([](DocRun& r) {
         // The fields are set in a different order from the one expected in the markup, where bold
         // precedes colour and colour precedes size. The run's size 10 wins over the default 9, so
         // "20" is expected and not "18".
         r.color = "7A7A86";
         r.b = true;
         r.size = 10;
       }),
       cat({rPrStart, "<w:b/><w:bCs/><w:color w:val=\"7A7A86\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/><w:rtl/>",
            "</w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r>"}),
       "bold, colour and size in schema order"},
      {12, with([](DocRun& r) { r.color = "#a1b2c3"; }), plainRun("24", "x"), "colour with #"},
      {12, with([](DocRun& r) { r.color = "abc"; }), plainRun("24", "x"), "three digits"},
      {12, with([](DocRun& r) { r.color = "red"; }), plainRun("24", "x"), "a colour word"},
      {12, with([](DocRun& r) { r.color = "a1b2c3\n"; }), plainRun("24", "x"), "colour and a line feed"},
      {12, with([](DocRun& r) { r.color = "a1b2cg"; }), plainRun("24", "x"), "not hexadecimal"},
      {12, with([](DocRun& r) { r.color = "\"/><x"; }), plainRun("24", "x"), "markup as a colour"},
  };
  for (auto& c : cases) EXPECT_EQ(runXML(c.defaultSize, c.run), c.expected) << c.why;
  // Text runs must not touch the picture list, because the position in that list is what numbers
  // the pictures.
  EXPECT_TRUE(writer.pictures.empty());
}

// ---- pictures

const std::string pngBytes = "\x89PNG\r\n\x1a\n";  // the bytes are never examined
// Encoding the known bytes here lets a test compare the decoded data with pngBytes. The definition
// has to stay below pngBytes, since globals of one source file are initialized from top to bottom.
const std::string pngURL = "data:image/png;base64," + core::base64Encode(pngBytes);
// The declared type is image/jpeg while the stored extension is expected to be "jpg", so type and
// extension cannot simply be copied from one another.
const std::string jpegURL = "data:image/jpeg;base64," + core::base64Encode("\xff\xd8\xff\xe0");

// Width and height are in points, and 0 stands for a measure that was not given, which is what a
// page that sends no size produces.
DocRun picture(std::string img, std::int64_t w = 0, std::int64_t h = 0) {
  DocRun r;
  r.img = std::move(img);
  r.w = w;
  r.h = h;
  return r;
}

// Gives the full markup expected for picture number n. The number appears in the two ids, in both
// names and in r:embed="img<n>", which has to equal a relationship Id from picRels or the picture
// would not be found. The box is also written twice, in wp:extent and in a:ext, and both must
// agree. Callers pass the measures as finished text, so the arithmetic of the writer is not
// repeated here.
std::string pictureMarkup(int n, std::string_view ext, std::string_view cx, std::string_view cy) {
  std::string num = std::to_string(n);
  return cat({"<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">",
              "<wp:extent cx=\"",
              cx,
              "\" cy=\"",
              cy,
              "\"/>",
              "<wp:docPr id=\"",
              num,
              "\" name=\"Picture ",
              num,
              "\"/>",
              "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">",
              "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">",
              "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">",
              "<pic:nvPicPr><pic:cNvPr id=\"",
              num,
              "\" name=\"pic",
              num,
              ".",
              ext,
              "\"/><pic:cNvPicPr/></pic:nvPicPr>",
              "<pic:blipFill><a:blip r:embed=\"img",
              num,
              "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>",
              "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"",
              cx,
              "\" cy=\"",
              cy,
              "\"/></a:xfrm>",
              "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>",
              "</wp:inline></w:drawing></w:r>"});
}

TEST_F(Writer, PictureBoxesInPoints) {
  // One point is 12700 units, so 80 points give 1016000. A width outside 1 to 500 becomes 80; a
  // height outside 1 to 700 becomes the width that came out of the first rule. For w = 200, h =
  // 900 the width stays 200 and the height follows it, 200 * 12700 = 2540000 for both. For w = -3,
  // h = 50 the width is 80 and the height keeps its own 50 * 12700 = 635000.
  const struct {
    std::int64_t w, h;
    std::string cx, cy, why;
  } cases[] = {
      {0, 0, "1016000", "1016000", "both absent: 80 x 80"},
      {600, 0, "1016000", "1016000", "width 600: 80, height follows"},
      {200, 900, "2540000", "2540000", "height 900 takes the width 200"},
      {500, 700, "6350000", "8890000", "the largest box"},
      {1, 1, "12700", "12700", "the smallest box"},
      {501, 701, "1016000", "1016000", "one past both limits"},
      {-3, 50, "1016000", "635000", "negative width, height kept"},
      {120, -1, "1524000", "1524000", "negative height takes the width"},
  };
  // The writer state is not reset between the cases of one test, so picture numbers run on: the
  // first case expects 1 and the last 8.
  int n = 0;
  for (auto& c : cases) {
    ++n;
    EXPECT_EQ(picXML(picture(pngURL, c.w, c.h)), pictureMarkup(n, "png", c.cx, c.cy)) << c.why;
  }
  // An ASSERT and not an EXPECT, because the next lines index the list and must not run when it is
  // empty.
  ASSERT_EQ(writer.pictures.size(), std::size(cases));
  EXPECT_EQ(writer.pictures[0].ext, "png");
  EXPECT_EQ(writer.pictures[0].data, pngBytes);
}

TEST_F(Writer, RefusedPicturesLeaveNoTraceAndTakeNoNumber) {
  // A run that has a picture source is a picture and nothing else. Even when that source is
  // refused, its text is not written as a substitute, as the check on runXML further down expects.
  DocRun withText = picture("data:image/gif;base64,R0lGODlh");
  withText.text = "never written";
  withText.b = true;
  // Most entries are small variations of the valid payload iVBORw0KGgo=, so each shows one rule
  // alone. The eight bytes are 64 bits while eleven base64 characters carry 66, so the last
  // character has two spare bits that must be zero: "o" is 40, binary 101000, and passes; "p" is
  // 41, binary 101001, and is refused.
  const std::string refused[] = {
      "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "data:image/png;base64,",        "data:image/png;base64,====",
      "data:image/png;base64,not base64!",
      "data:image/png;base64,iVBORw0KGgo",     // padding missing
      "data:image/png;base64,iVBORw0KGgp=",    // bits after the last byte
      "data:image/png;base64,iVBORw0K\nGgo=",  // a line feed in the payload
      "data:image/png;base64,iVBORw0KGgo=\n",  // a line feed after it
      "data:image/PNG;base64,iVBORw0KGgo=",    // the type is compared exactly
      "data:image/jpg;base64,iVBORw0KGgo=",
      "data:image/png;base64,iVBO-w0KGgo=",  // URL-safe alphabet
      " data:image/png;base64,iVBORw0KGgo=",        "image/png;base64,iVBORw0KGgo=", "https://example.com/pic.png",
  };
  for (auto& img : refused) {
    EXPECT_EQ(picXML(picture(img)), "") << img;
    // Checked through runXML as well, because a refused picture must not leave an empty w:r
    // element behind either.
    EXPECT_EQ(runXML(12, picture(img)), "") << img;
  }
  EXPECT_EQ(runXML(12, withText), "");
  EXPECT_TRUE(writer.pictures.empty());
  // The next good picture is number 1; a jpeg is named .jpg.
  EXPECT_EQ(runXML(12, picture(jpegURL)), pictureMarkup(1, "jpg", "1016000", "1016000"));
  // "QQ==" is the shortest possible payload, one byte: Q is 16, binary 010000, and the first eight
  // bits of two of them are 01000001, the letter "A" compared at the end of this test.
  EXPECT_EQ(picXML(picture("data:image/png;base64,QQ==")), pictureMarkup(2, "png", "1016000", "1016000"));
  // A refusal between two good pictures: the next one must still be number 3, so a number is taken
  // only once the picture has been accepted.
  EXPECT_EQ(picXML(picture("bad")), "");
  EXPECT_EQ(picXML(picture(pngURL)), pictureMarkup(3, "png", "1016000", "1016000"));
  ASSERT_EQ(writer.pictures.size(), 3u);
  EXPECT_EQ(writer.pictures[0].ext, "jpg");
  EXPECT_EQ(writer.pictures[0].data, "\xff\xd8\xff\xe0");
  EXPECT_EQ(writer.pictures[1].data, "A");
}

TEST_F(Writer, LargePictureIsDecodedWhole) {
  // One byte more than 3 MiB, and 3 MiB divides evenly by three, so the base64 text ends in a
  // group with two padding characters after a very long run of full groups.
  std::string bytes(3 * 1024 * 1024 + 1, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i >> 9 raises the pattern by one after each
  // 512 bytes, so a neighbouring block that was lost, doubled or swapped changes the data and is
  // noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
  EXPECT_EQ(picXML(picture("data:image/png;base64," + core::base64Encode(bytes))),
            pictureMarkup(1, "png", "1016000", "1016000"));
  ASSERT_EQ(writer.pictures.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure reports just true or false; EXPECT_EQ would
  // print both strings of three mebibytes.
  EXPECT_TRUE(writer.pictures[0].data == bytes);
}

// ---- paragraphs

TEST_F(Writer, ParagraphPropertiesInSchemaOrder) {
  const std::vector<DocRun> none;
  const std::vector<DocRun> two = {text("א"), text("ב")};
  // `size` is the default for the runs, in points, and `space` is the gap after the paragraph,
  // also in points but written in twentieths: 6 gives 120 and 8 gives 160. Only the exact word
  // "center" yields a w:jc element; other values leave it out, and the paragraph then follows its
  // right-to-left direction.
  const struct {
    std::vector<DocRun> runs;
    std::string style, align;
    std::int64_t size, space;
    bool keep;
    std::string expected, why;
  } cases[] = {
      {none, "", "", 12, 6, false, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>",
       "no runs: properties alone"},
      {none, "Heading1", "center", 22, 8, true,
       "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/>"
       "<w:jc w:val=\"center\"/></w:pPr></w:p>",
       "style, keep, bidi, spacing, centre in that order"},
      {none, "", "Center", 12, 6, false,
       "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>",
       "Center with a capital is not centre"},
      {none, "", "right", 12, 6, false,
       "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>", "right: the default"},
      {none, "", "", 12, 0, false, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr></w:p>",
       "no space after"},
      {none, "", "", 12, 10, false, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"200\"/></w:pPr></w:p>",
       "10 points after"},
      {two, "", "", 11, 2, false,
       cat({"<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr>", plainRun("22", "א"),
            plainRun("22", "ב"), "</w:p>"}),
       "runs in order with the paragraph's default size"},
  };
  for (auto& c : cases) EXPECT_EQ(paraXMLKeep(c.runs, c.style, c.align, c.size, c.space, c.keep), c.expected) << c.why;
}

// ---- tables

DocCell cell(std::string t, std::string shade = "") {
  // A cell with one paragraph of one run. With the default empty shade no w:shd element is
  // expected in the output.
  DocCell c;
  c.paras = {{text(std::move(t))}};
  c.shade = std::move(shade);
  return c;
}

// Cuts out the grid including both of its tags; 12 is the length of "</w:tblGrid>". When either
// tag is missing the result is empty, which then fails the comparison instead of cutting at a
// wrong place.
std::string gridOf(const std::string& xml) {
  auto a = xml.find("<w:tblGrid>"), b = xml.find("</w:tblGrid>");
  return a == std::string::npos || b == std::string::npos ? "" : xml.substr(a, b + 12 - a);
}

// Counts matches that do not overlap, as the search goes on after the end of each hit. The needle
// must not be empty: the position would never move forward and the loop would not end.
size_t count(const std::string& hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The empty paragraph expected after every table that is written, with a gap of 4 points (80
// twentieths). It belongs to the output of tableXML itself, not to that of the body.
const std::string afterTable = "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"80\"/></w:pPr></w:p>";

TEST_F(Writer, TableOfOneCellInFull) {
  // The one table compared in full, so borders, margins and fixed layout are pinned here and the
  // later tests can look at fragments. A single column takes the entire 10200; cell text defaults
  // to 11 points ("22") and a cell paragraph has 2 points after it ("40").
  DocBlock b;
  b.t = "table";
  b.rows = {{cell("א")}};
  const std::string expected = cat(
      {"<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"10200\" w:type=\"dxa\"/><w:tblBorders>",
       "<w:top w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>",
       "<w:left w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>",
       "<w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>",
       "<w:right w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>",
       "<w:insideH w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>",
       "<w:insideV w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>",
       "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/>",
       "<w:left w:w=\"100\" w:type=\"dxa\"/><w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/>",
       "</w:tblCellMar></w:tblPr><w:tblGrid><w:gridCol w:w=\"10200\"/></w:tblGrid>",
       "<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"10200\" w:type=\"dxa\"/></w:tcPr>",
       "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr>", plainRun("22", "א"), "</w:p>",
       "</w:tc></w:tr></w:tbl>", afterTable});
  EXPECT_EQ(tableXML(b), expected);
}

TEST_F(Writer, ColumnWidthsByIntegerDivision) {
  // A column is total * percent / 100 in whole numbers, with a total of 10200, or 15130 when wide:
  // 15130 * 33 / 100 is 4992, the rest dropped. Without a positive entry it gets total / columns,
  // so seven columns are 1457 each and add up to 10199. For the entry 2^62 the product does not
  // fit in 64 bits, so the limit cannot be left until after a plain multiplication.
  const struct {
    bool wide;
    size_t columns;
    std::vector<std::int64_t> widths;
    std::vector<std::string> expected;
    std::string why;
  } cases[] = {
      {false, 3, {}, {"3400", "3400", "3400"}, "three even columns"},
      {false, 7, {}, {"1457", "1457", "1457", "1457", "1457", "1457", "1457"}, "seven: remainder dropped"},
      {true, 4, {}, {"3782", "3782", "3782", "3782"}, "four in a wide document"},
      {false, 3, {33, 33, 34}, {"3366", "3366", "3468"}, "percentages"},
      {true, 1, {33}, {"4992"}, "33 percent of the wide width"},
      {false, 3, {50}, {"5100", "3400", "3400"}, "missing entries take the even share"},
      {false, 3, {0, -1, 25}, {"3400", "3400", "2550"}, "zero and negative take the even share"},
      {false, 2, {50, 50, 90}, {"5100", "5100"}, "entries past the last column ignored"},
      {false, 2, {150, 10}, {"15300", "1020"}, "not scaled to the table width"},
      {false, 1, {1LL << 62}, {"2147483647"}, "a huge entry stays at the largest measure"},
  };
  for (auto& c : cases) {
    // Set anew for every case, because the flag lives in the shared writer state and would
    // otherwise carry over from the case before.
    writer.wide = c.wide;
    DocBlock b;
    b.t = "table";
    b.widths = c.widths;
    // One row of default cells is enough: the number of columns comes from the rows, not from the
    // widths, as the case with three widths and two columns shows.
    b.rows = {std::vector<DocCell>(c.columns)};
    std::string grid = "<w:tblGrid>", cells;
    for (auto& w : c.expected) {
      grid += cat({"<w:gridCol w:w=\"", w, "\"/>"});
      cells += cat({"<w:tc><w:tcPr><w:tcW w:w=\"", w, "\" w:type=\"dxa\"/></w:tcPr>"});
    }
    grid += "</w:tblGrid>";
    std::string xml = tableXML(b);
    EXPECT_EQ(gridOf(xml), grid) << c.why;
    // The table's own width stays at the full total even when the columns add up to less or more,
    // as with 150 and 10 percent.
    EXPECT_NE(xml.find(cat({"<w:tblW w:w=\"", c.wide ? "15130" : "10200", "\" w:type=\"dxa\"/>"})), std::string::npos)
        << c.why;
    // Each cell repeats its column's width.
    std::string got;
    // The search text includes the closing bracket, so "<w:tcPr>" and "<w:tcW" do not match it.
    // Each cut runs from the cell's start to the end of its properties, 9 being the length of
    // "</w:tcPr>", which leaves the cell's content out of the comparison.
    for (size_t at = xml.find("<w:tc>"); at != std::string::npos; at = xml.find("<w:tc>", at + 1))
      got += xml.substr(at, xml.find("</w:tcPr>", at) + 9 - at);
    EXPECT_EQ(got, cells) << c.why;
  }
}

TEST_F(Writer, TableRowsCellsAndProperties) {
  // A cell must hold at least one paragraph to be valid in the format, so this is expected
  // wherever a cell has none of its own.
  const std::string emptyCellPara = "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr></w:p>";
  // Hands out a fresh set of three rows on each call, so no case can alter the rows of another.
  // The lambdas below that use it have to capture it.
  auto rows3 = [] { return std::vector<std::vector<DocCell>>{{cell("1")}, {cell("2")}, {cell("3")}}; };
  // Each case changes one thing on an empty table block and then states how often certain
  // fragments occur. A count of 0 says that a fragment must be absent, which a plain search for
  // expected text could not tell.
  const struct {
    std::function<void(DocBlock&)> set;
    std::vector<std::pair<std::string, size_t>> counts;  // fragment, times
    std::string why;
  } cases[] = {
      {[](DocBlock& b) { b.rows = {}; }, {{"<w:tbl>", 0}, {"<w:p>", 0}}, "no rows: nothing, not even the paragraph"},
      {[](DocBlock& b) {
         b.rows = {{}, {}};
       },
       {{"<w:tbl>", 0}, {"<w:p>", 0}},
       "only empty rows: nothing"},
      {[](DocBlock& b) {
         // Three cells against one: the second row is filled up to three, so 6 cells come out, 2
         // of them fillers.
         b.rows = {{cell("a"), cell("b"), cell("c")}, {cell("d")}};
       },
       {{"<w:tc>", 6}, {"<w:tr>", 2}, {cat({"</w:tcPr>", emptyCellPara, "</w:tc>"}), 2}},
       "a short row is filled with empty cells, each with one empty paragraph"},
      {[](DocBlock& b) { b.rows = {{DocCell{}}}; },
       {{cat({"</w:tcPr>", emptyCellPara, "</w:tc>"}), 1}},
       "a cell without paragraphs still holds one"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         b.head = true;
       },
       {{"<w:tr><w:trPr><w:cantSplit/><w:tblHeader/></w:trPr>", 1}, {"<w:tblHeader/>", 1}, {"<w:cantSplit/>", 3}},
       "only the first row is a header row; every row stays whole"},
      {[&](DocBlock& b) { b.rows = rows3(); }, {{"<w:tblHeader/>", 0}, {"<w:cantSplit/>", 3}}, "no header row"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         // Points again become twentieths: a height of 20 is written as 400, and as a minimum
         // ("atLeast"), so a row can still grow with its text.
         b.height = 20;
         b.head = true;
       },
       {{"<w:trPr><w:cantSplit/><w:tblHeader/><w:trHeight w:val=\"400\" w:hRule=\"atLeast\"/></w:trPr>", 1},
        {"<w:trPr><w:cantSplit/><w:trHeight w:val=\"400\" w:hRule=\"atLeast\"/></w:trPr>", 2}},
       "height 20 on every row, after the header mark"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         b.height = 0;
       },
       {{"w:trHeight", 0}},
       "height 0: none"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         b.height = -3;
       },
       {{"w:trHeight", 0}},
       "negative height: none"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         // Six is the number of lines a table defines: four outer sides and the two inner
         // directions. The count of 0 for the other word makes sure no line is left in the wrong
         // style.
         b.border = "dashed";
       },
       {{"w:val=\"dashed\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>", 6}, {"single", 0}},
       "dashed lines"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         b.border = "Dashed";
       },
       {{"w:val=\"single\" w:sz=\"6\"", 6}, {"dashed", 0}},
       "Dashed with a capital: single lines"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         b.border = "none";
       },
       {{"w:val=\"single\" w:sz=\"6\"", 6}},
       "none: single lines all the same"},
      {[](DocBlock& b) {
         // Three cells but two w:shd elements: a shade that is not six bare hexadecimal digits is
         // left out and its cell stays plain.
         b.rows = {{cell("a", "FFEEDD"), cell("b", "#FFEEDD"), cell("c", "ffeedd")}};
       },
       {{"<w:tcW w:w=\"3400\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"FFEEDD\"/></w:tcPr>", 1},
        {"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"ffeedd\"/>", 1},
        {"<w:shd", 2}},
       "shade kept as written; with # not written"},
      {[&](DocBlock& b) {
         b.rows = rows3();
         // keepNext ties a paragraph to the one that follows it. On rows 1 and 2 this holds the
         // table together; on row 3 it would tie the table to whatever comes after it, hence 2
         // marks for three rows.
         b.keep = true;
       },
       {{"<w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr>" + plainRun("22", "1"), 1},
        {"<w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"40\"/></w:pPr>" + plainRun("22", "2"), 1},
        {"<w:keepNext/>", 2}},
       "keep: every row but the last"},
      {[](DocBlock& b) {
         b.rows = {{cell("1")}};
         // With a single row the first row is also the last, so no mark is expected at all.
         b.keep = true;
       },
       {{"<w:keepNext/>", 0}},
       "keep with one row: none"},
      {[](DocBlock& b) {
         // The second cell has no paragraphs, so the count of 2 also covers the empty paragraph
         // written for it. The paragraph after the table would make 3 if it were centred too.
         b.rows = {{cell("a", "00FF00"), DocCell{}}};
         b.center = true;
       },
       {{"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"00FF00\"/><w:vAlign w:val=\"center\"/></w:tcPr>", 1},
        {"<w:vAlign w:val=\"center\"/>", 2},
        {"<w:spacing w:before=\"0\" w:after=\"40\"/><w:jc w:val=\"center\"/></w:pPr>", 2},
        {"<w:jc w:val=\"center\"/>", 2}},
       "centre: every cell down and every cell paragraph across, not the paragraph after"},
  };
  for (auto& c : cases) {
    DocBlock b;
    b.t = "table";
    c.set(b);
    std::string xml = tableXML(b);
    for (auto& [fragment, times] : c.counts) EXPECT_EQ(count(xml, fragment), times) << c.why << ": " << fragment;
    // Applies to every case that writes a table, whatever its settings. The cases without cells
    // give an empty string and are covered by their zero counts.
    if (!xml.empty()) { EXPECT_TRUE(xml.ends_with("</w:tbl>" + afterTable)) << c.why; }
  }
}

TEST_F(Writer, TableOfTenThousandRows) {
  DocBlock b;
  b.t = "table";
  // Two cells in each of 10000 rows give the 20000 cells counted below; the header mark must still
  // appear once and not on every row.
  for (int i = 0; i < 10000; ++i) b.rows.push_back({cell(std::to_string(i)), cell("x")});
  b.head = true;
  std::string xml = tableXML(b);
  EXPECT_EQ(count(xml, "<w:tr>"), 10000u);
  EXPECT_EQ(count(xml, "<w:tc>"), 20000u);
  EXPECT_EQ(count(xml, "<w:tblHeader/>"), 1u);
}

// ---- body and package parts

DocBlock block(std::string t, std::vector<DocRun> runs = {}) {
  // Sets the kind and the runs alone; space, alignment, keep and the table fields stay at their
  // defaults for the test to change.
  DocBlock b;
  b.t = std::move(t);
  b.runs = std::move(runs);
  return b;
}

std::string bodyOf(const std::vector<DocBlock>& blocks) {
  // appendBody adds to the string it is given, so this starts from an empty one. Pictures in the
  // blocks are also entered in the shared writer state, so call it only from a test that holds the
  // writer lock.
  std::string out;
  appendBody(out, blocks);
  return out;
}

// The twips measures are unsigned 32-bit numbers in the schema, and readers lay a
// page out by them: a value a page sent beyond that range is written at its end.
TEST_F(Writer, MeasuresStayInTheSchemasRange) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max(),
                         small = std::numeric_limits<std::int64_t>::min();
  // The upper end used is 2147483647. A space is multiplied by 20, so 107374182 gives 2147483640
  // and still fits, while 107374183 would give 2147483660 and is cut. The 64-bit extremes would
  // overflow in the multiplication itself, so they check that the limit also holds there.
  const struct {
    std::function<void(DocBlock&)> set;
    std::string fragment, why;
  } cases[] = {
      {[](DocBlock& b) { b.space = -1; }, "w:after=\"0\"", "a negative space after"},
      {[&](DocBlock& b) { b.space = small; }, "w:after=\"0\"", "the smallest 64-bit space"},
      {[](DocBlock& b) { b.space = 107374182; }, "w:after=\"2147483640\"", "the largest that fits stays"},
      {[](DocBlock& b) { b.space = 107374183; }, "w:after=\"2147483647\"", "one more is cut"},
      {[&](DocBlock& b) { b.space = big; }, "w:after=\"2147483647\"", "the largest 64-bit space"},
      {[&](DocBlock& b) {
         b.t = "table";
         b.rows = {{cell("a")}};
         b.height = big;
       },
       "<w:trHeight w:val=\"2147483647\" w:hRule=\"atLeast\"/>", "a 64-bit row height"},
      {[&](DocBlock& b) {
         b.t = "table";
         b.rows = {{cell("a")}};
         b.height = 1LL << 40;
       },
       "<w:trHeight w:val=\"2147483647\" w:hRule=\"atLeast\"/>", "a row height past 32 bits"},
      {[&](DocBlock& b) {
         b.t = "table";
         // The second column is there to show that cutting the first one leaves its neighbour
         // alone: 50 percent is still 5100.
         b.rows = {{cell("a"), cell("b")}};
         b.widths = {1000000000, 50};
       },
       "<w:gridCol w:w=\"2147483647\"/><w:gridCol w:w=\"5100\"/>", "a width of 10^9 percent"},
      {[&](DocBlock& b) {
         b.t = "table";
         b.rows = {{cell("a")}};
         b.widths = {1000000000};
       },
       "<w:tcW w:w=\"2147483647\" w:type=\"dxa\"/>", "the cell repeats the clamped width"},
  };
  for (auto& c : cases) {
    // Starts as a paragraph; the cases about tables change the kind themselves.
    DocBlock b = block("p");
    c.set(b);
    std::string xml = bodyOf({b});
    EXPECT_NE(xml.find(c.fragment), std::string::npos) << c.why << "\n" << xml;
    // Looks for an attribute value that starts with a minus sign anywhere in the output, so a
    // negative measure is caught even outside the fragment the case names.
    EXPECT_EQ(xml.find("=\"-"), std::string::npos) << c.why;
  }
}

TEST_F(Writer, BodyBlocksByKind) {
  // Unlike the other paragraphs, the one that carries a page break has no spacing element.
  const std::string pageBreak = "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  auto spaced = [](std::int64_t space, bool keep = false) {
    DocBlock b = block("p");
    b.space = space;
    b.keep = keep;
    return b;
  };
  DocBlock centred = block("h2", {text("כותרת")});
  centred.align = "center";
  DocBlock table = block("table");
  table.rows = {{cell("t")}};
  // For a paragraph a space of 0 means "not given" and yields the default of 6 points ("120"),
  // while a negative one yields "0"; so a page asks for no gap with a negative number. Kinds are
  // compared exactly: "H1" and "break " with its trailing blank write nothing and do not disturb
  // the blocks around them.
  const struct {
    std::vector<DocBlock> blocks;
    std::string expected, why;
  } cases[] = {
      {{}, "", "no blocks"},
      {{block("p")}, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>", "p: 6 points"},
      {{spaced(10)}, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"200\"/></w:pPr></w:p>", "p: 10 points"},
      {{spaced(-2)},
       "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr></w:p>",
       "a negative space is none (the measure is unsigned)"},
      {{spaced(0, true)},
       "<w:p><w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr></w:p>",
       "p with keep"},
      {{block("h1", {text("ראשי")})},
       cat({"<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/></w:pPr>",
            plainRun("44", "ראשי"), "</w:p>"}),
       "h1: style, 22 points, 8 after"},
      {{centred},
       cat({"<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/>",
            "<w:jc w:val=\"center\"/></w:pPr>", plainRun("30", "כותרת"), "</w:p>"}),
       "h2: style, 15 points, 6 after, centred"},
      {{block("break")}, pageBreak, "page break"},
      {{block("H1"), block("img"), block(""), block("P"), block("break ")}, "", "unknown kinds write nothing"},
      {{block("p", {text("1")}), block("h1", {text("2")}), table, block("H1"), block("p", {text("3")})},
       cat({"<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr>", plainRun("24", "1"), "</w:p>",
            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi/><w:spacing w:before=\"0\" w:after=\"160\"/></w:pPr>",
            plainRun("44", "2"), "</w:p>", tableXML(table),
            "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"120\"/></w:pPr>", plainRun("24", "3"), "</w:p>"}),
       "blocks in order, the table with its paragraph after"},
  };
  for (auto& c : cases) EXPECT_EQ(bodyOf(c.blocks), c.expected) << c.why;
}

TEST_F(Writer, PicturesAreNumberedInDocumentOrder) {
  DocBlock heading = block("h1", {picture(pngURL)});
  DocBlock table = block("table");
  DocCell pictureCell;
  // The refused gif comes first in the cell, so the jpeg after it must still be number 2. Its box
  // is 40 by 30 points: 508000 by 381000.
  pictureCell.paras = {{picture("data:image/gif;base64,R0lGODlh")}, {picture(jpegURL, 40, 30)}};
  table.rows = {{cell("a"), pictureCell}};
  // Only the width is given, so the height follows it and the box is 10 by 10 points, 127000 each
  // way.
  DocBlock last = block("p", {text("x"), picture(pngURL, 10)});
  std::string body = bodyOf({heading, table, last});
  ASSERT_EQ(writer.pictures.size(), 3u);
  EXPECT_EQ(writer.pictures[0].ext, "png");
  EXPECT_EQ(writer.pictures[1].ext, "jpg");
  EXPECT_EQ(writer.pictures[2].ext, "png");
  size_t a = body.find(pictureMarkup(1, "png", "1016000", "1016000"));
  size_t b = body.find(pictureMarkup(2, "jpg", "508000", "381000"));
  size_t c = body.find(pictureMarkup(3, "png", "127000", "127000"));
  // Numbers must rise with the position in the text, through heading, table cell and last
  // paragraph alike. The whole body is printed on failure, because a missing picture and a wrong
  // order would otherwise look the same.
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << body;
  // The Ids here are the ones the pictures refer to in r:embed, and the file names use the
  // extension that was stored with each picture.
  EXPECT_EQ(
      picRels(),
      "<Relationship Id=\"img1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/pic1.png\"/>\n"
      "<Relationship Id=\"img2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/pic2.jpg\"/>\n"
      "<Relationship Id=\"img3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/pic3.png\"/>\n");
  writer.pictures.clear();
  EXPECT_EQ(picRels(), "");
}

TEST_F(Writer, TablesFollowTheWideSetting) {
  DocBlock table = block("table");
  table.rows = {{cell("a"), cell("b")}};
  // The same block is written twice and only the setting changes, so the width has to be read from
  // the writer state at each call and not kept with the block.
  writer.wide = true;
  EXPECT_NE(tableXML(table).find("<w:tblW w:w=\"15130\" w:type=\"dxa\"/>"), std::string::npos);
  writer.wide = false;
  EXPECT_NE(tableXML(table).find("<w:tblW w:w=\"10200\" w:type=\"dxa\"/>"), std::string::npos);
}

// The declaration that opens every package part compared below, with its line feed.
const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

TEST(PackageParts, FixedPartsAsWritten) {
  // The extensions png and jpg declared here are the two that accepted pictures are stored under;
  // without such an entry a reader would not know the type of a picture file. Each Override names
  // one of the other parts by its full path, and a change to such a path has to be made in the
  // relationships too.
  EXPECT_EQ(
      contentTypesXML(),
      decl +
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
          "<Default Extension=\"png\" ContentType=\"image/png\"/>\n"
          "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>\n"
          "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
          "wordprocessingml.document.main+xml\"/>\n"
          "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
          "wordprocessingml.styles+xml\"/>\n"
          "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
          "wordprocessingml.footer+xml\"/>\n"
          "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package."
          "core-properties+xml\"/>\n"
          "</Types>");
  EXPECT_EQ(
      packageRelsXML(),
      decl +
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"word/document.xml\"/>\n"
          "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
          "core-properties\" Target=\"docProps/core.xml\"/>\n"
          "</Relationships>");
  // The Ids are fixed because other parts refer to them: the page settings of the document name
  // rFoot for the footer. The relationships of the pictures are passed in as text and placed just
  // before the closing tag, as the second check shows.
  const std::string rels = decl +
                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                           "<Relationship Id=\"rStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/styles\" Target=\"styles.xml\"/>\n"
                           "<Relationship Id=\"rFoot\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                           "relationships/footer\" Target=\"footer1.xml\"/>\n";
  EXPECT_EQ(documentRelsXML(""), rels + "</Relationships>");
  EXPECT_EQ(documentRelsXML("<R/>\n"), rels + "<R/>\n</Relationships>");
  // The sizes match what the writer puts on the runs: 24 half points for normal text, 44 for
  // Heading1 and 30 for Heading2. The style ids must equal the names that heading paragraphs give
  // in w:pStyle.
  EXPECT_EQ(stylesXML(),
            decl +
                "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
                "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
                "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/></w:rPr>"
                "</w:rPrDefault><w:pPrDefault><w:pPr><w:bidi/><w:spacing w:after=\"120\" w:line=\"276\" "
                "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>\n"
                "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                "<w:pPr><w:bidi/></w:pPr></w:style>\n"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:bidi/>"
                "<w:outlineLvl w:val=\"0\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/>"
                "</w:rPr></w:style>\n"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
                "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/><w:pPr><w:keepNext/><w:bidi/>"
                "<w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/></w:pPr><w:rPr><w:b/><w:bCs/>"
                "<w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr></w:style>\n"
                "</w:styles>");
}

TEST(PackageParts, DocumentPageBySetting) {
  const std::string head =
      decl +
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>";
  // Margins of 850 on both sides leave 11906 - 1700 = 10206 on an upright page and 16838 - 1700 =
  // 15138 on a wide one, so tables of 10200 and 15130 fit inside. A change to margins or page size
  // has to keep to that.
  const std::string margins =
      "<w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\" w:left=\"850\" w:header=\"400\" w:footer=\"400\" "
      "w:gutter=\"0\"/><w:bidi/></w:sectPr></w:body></w:document>";
  const std::string footer = "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>";
  EXPECT_EQ(documentXML("", false), head + footer + "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>" + margins);
  // A wide page needs both the swapped measures and the orient attribute.
  EXPECT_EQ(documentXML("<w:p/>", true),
            head + "<w:p/>" + footer + "<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>" + margins);
}

TEST(PackageParts, FooterAndCoreProperties) {
  const std::string ftr = decl + "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  // The footer is one centred line of 9 points ("18" half points) in grey. The argument is the
  // text after escaping, so the case "a<b" passes "a&lt;b" here.
  auto footerWith = [&](std::string_view escaped) {
    return cat({ftr, "<w:p><w:pPr><w:bidi/><w:spacing w:before=\"0\" w:after=\"0\"/><w:jc w:val=\"center\"/></w:pPr>",
                rPrStart, "<w:color w:val=\"7A7A86\"/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/><w:rtl/></w:rPr>",
                "<w:t xml:space=\"preserve\">", escaped, "</w:t></w:r></w:p></w:ftr>"});
  };
  EXPECT_EQ(footerXML("הופק ב-Velmaro"), footerWith("הופק ב-Velmaro"));
  EXPECT_EQ(footerXML(""), footerWith("")) << "an empty credit still gives one run";
  EXPECT_EQ(footerXML("a<b"), footerWith("a&lt;b"));

  // The one time given is written as both the created and the modified time. The title goes
  // through the same escaping as document text, so its quote mark becomes &#34;, while the middle
  // dot in the creator stays as it is.
  EXPECT_EQ(coreXML("דו\"ח <1> & 2", "Velmaro \u00b7 Velmaro", "2025-03-07T09:05:01Z"),
            decl +
                "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
                "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                "<dc:title>דו&#34;ח &lt;1&gt; &amp; 2</dc:title><dc:creator>Velmaro \u00b7 Velmaro</dc:creator>\n"
                "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2025-03-07T09:05:01Z</dcterms:created>"
                "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2025-03-07T09:05:01Z</dcterms:modified>\n"
                "</cp:coreProperties>");
}

TEST(PackageParts, UtcTimeText) {
  using namespace std::chrono;
  // The cases cover single digits that need a leading zero, the last second of a year and a leap
  // day.
  const struct {
    sys_seconds t;
    std::string text;
  } cases[] = {
      {sys_days{year{2025} / 3 / 7} + hours{9} + minutes{5} + seconds{1}, "2025-03-07T09:05:01Z"},
      {sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}, "1999-12-31T23:59:59Z"},
      {sys_days{year{2024} / 2 / 29}, "2024-02-29T00:00:00Z"},
  };
  for (auto& c : cases) EXPECT_EQ(utcTimeText(c.t), c.text);
  // The argument is finer than a second here, and 999 milliseconds must not round up to 00:00:01.
  EXPECT_EQ(utcTimeText(sys_days{year{2030} / 1 / 1} + milliseconds{999}), "2030-01-01T00:00:00Z")
      << "fractions are dropped";
}

// ---- the model as a page sends it

TEST(DocModel, DecodesWithoutRegardToCaseAndIgnoresUnknownKeys) {
  // "Title", "CREDIT" and "B" differ in case from the fields they fill, and "extra" and "unknown"
  // have no field at all. The null among the blocks must keep its place in the list, so that the
  // break after it is block 3.
  const std::string body = R"({"Title":"דוח","CREDIT":"c","wide":true,"extra":[1],"blocks":[
    {"t":"p","runs":[{"text":"a","B":true,"color":"FF0000","size":14,"img":"","w":3,"h":4}],"align":"center",
     "space":10,"keep":true,"unknown":{}},
    {"t":"table","rows":[[{"paras":[[{"text":"x"}],[]],"shade":"EEEEEE"}],[]],"head":true,"widths":[30,70],
     "height":20,"border":"dashed","keep":false,"center":true},
    null,
    {"t":"break"}]})";
  Doc d;
  ASSERT_TRUE(core::decodeJSON(body, d));
  EXPECT_EQ(d.title, "דוח");
  EXPECT_EQ(d.credit, "c");
  EXPECT_TRUE(d.wide);
  // Sizes are asserted before elements are indexed, here and below, so a wrong count ends the test
  // instead of reading past the end.
  ASSERT_EQ(d.blocks.size(), 4u);
  const DocBlock& p = d.blocks[0];
  EXPECT_EQ(p.t, "p");
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].text, "a");
  EXPECT_TRUE(p.runs[0].b);
  EXPECT_EQ(p.runs[0].color, "FF0000");
  EXPECT_EQ(p.runs[0].size, 14);
  EXPECT_EQ(p.runs[0].w, 3);
  EXPECT_EQ(p.runs[0].h, 4);
  EXPECT_EQ(p.align, "center");
  EXPECT_EQ(p.space, 10);
  EXPECT_TRUE(p.keep);
  const DocBlock& t = d.blocks[1];
  ASSERT_EQ(t.rows.size(), 2u);
  ASSERT_EQ(t.rows[0].size(), 1u);
  // The empty second row is kept as a row, and so is the empty second paragraph in the cell below;
  // decoding drops neither.
  EXPECT_TRUE(t.rows[1].empty());
  ASSERT_EQ(t.rows[0][0].paras.size(), 2u);
  EXPECT_EQ(t.rows[0][0].paras[0][0].text, "x");
  EXPECT_EQ(t.rows[0][0].shade, "EEEEEE");
  EXPECT_TRUE(t.head);
  EXPECT_EQ(t.widths, (std::vector<std::int64_t>{30, 70}));
  EXPECT_EQ(t.height, 20);
  EXPECT_EQ(t.border, "dashed");
  EXPECT_TRUE(t.center);
  EXPECT_EQ(d.blocks[2].t, "") << "a null block is an empty one, skipped when written";
  EXPECT_EQ(d.blocks[3].t, "break");
}

TEST(DocModel, NumbersOfAnySizeDecodeAndOtherTypesFail) {
  // Decoding checks types, not ranges: 99999999999 does not fit in 32 bits and still has to be
  // accepted, because limits are applied later when the markup is written. A fraction or a number
  // in quotes fails the whole document instead of being converted.
  const struct {
    std::string body;
    bool ok;
    std::string why;
  } cases[] = {
      {R"({"blocks":[{"t":"p","runs":[{"size":99999999999,"w":-99999999999}]}]})", true, "large whole numbers"},
      {R"({"blocks":[{"t":"p","space":-4}]})", true, "negative space"},
      {R"({})", true, "empty document"},
      {R"({"blocks":[{"t":"p","runs":[{"size":12.5}]}]})", false, "a fraction is not an integer"},
      {R"({"blocks":[{"t":"p","runs":[{"size":"12"}]}]})", false, "a number as text"},
      {R"({"blocks":{"t":"p"}})", false, "blocks not a list"},
      {R"({"wide":"yes"})", false, "wide as text"},
      {R"({"blocks":[{"t":"table","rows":[{"paras":[]}]}]})", false, "a row that is not a list"},
  };
  for (auto& c : cases) {
    // A new document for each case, so values decoded before a failure cannot reach the next one.
    Doc d;
    EXPECT_EQ(core::decodeJSON(c.body, d), c.ok) << c.why;
  }
}

}  // namespace
