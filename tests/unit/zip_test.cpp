// The ZIP writer and the whole Word package: archives are read back by a small
// reader here (headers, central directory, CRC-32, inflate) and, where they are
// installed, by unzip -t and Python's zipfile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>
#include <thread>

#include <boost/regex.hpp>

#include "core/base64.h"
#include "document/docx.h"
#include "document/wordxml.h"
#include "document/zip.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/testenv.h"

using namespace doc;

namespace {

// ZIP numbers are little-endian: the bytes 50 4b read as 0x4b50. The casts matter where char is
// signed, since a byte such as ff would otherwise widen to a negative number and spoil the upper
// bits. Nothing here checks at against the length; readZip does that for the fixed records first.
std::uint32_t get16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
// The low half comes first. Both halves are unsigned 32-bit values, so the shift by 16 cannot run
// into a sign bit.
std::uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

// What readZip keeps of an entry: the inflated data, and the header fields as the central
// directory gives them.
struct readEntry {
  std::string name, data;
  std::uint32_t method = 0, flags = 0, time = 0, date = 0;
};

// Reads an archive the way an unzip program does, checking every field the two
// headers share; the failure text names the first thing that is wrong.
std::vector<readEntry> readZip(const std::string& z, std::string& failure) {
  std::vector<readEntry> out;
  // A failure returns an empty list, and so does a valid archive without entries. The caller
  // therefore has to look at the failure text, not at the size of the list.
  auto fail = [&](std::string why) {
    failure = std::move(why);
    return std::vector<readEntry>{};
  };
  // The end record without a comment is 22 bytes long. The check also keeps the subtraction below
  // from wrapping around.
  if (z.size() < 22) return fail("too short");
  size_t end = z.size() - 22;
  if (get32(z, end) != 0x06054b50) return fail("no end record at the very end (a comment?)");
  // An end record holds the entry count twice, for this disk and for the whole archive; the two
  // must be equal in an archive of one piece.
  std::uint32_t count = get16(z, end + 10), dirSize = get32(z, end + 12), dirStart = get32(z, end + 16);
  if (get16(z, end + 8) != count) return fail("entry counts differ");
  // Widened before adding, as two 32-bit values could wrap and hit the right sum by accident.
  if (static_cast<size_t>(dirStart) + dirSize != end) return fail("central directory not just before the end record");
  size_t at = dirStart;
  // Where the next local header has to begin. It starts at 0 and moves to the end of each entry's
  // data, so gaps and overlaps are both noticed.
  size_t expectedOffset = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fixed part of a central header is 46 bytes; it must lie before the end record before its
    // fields are read.
    if (at + 46 > end || get32(z, at) != 0x02014b50) return fail("bad central header");
    readEntry e;
    e.flags = get16(z, at + 8);
    e.method = get16(z, at + 10);
    e.time = get16(z, at + 12);
    e.date = get16(z, at + 14);
    std::uint32_t crc = get32(z, at + 16), csize = get32(z, at + 20), usize = get32(z, at + 24);
    std::uint32_t nameLen = get16(z, at + 28), extraLen = get16(z, at + 30), commentLen = get16(z, at + 32);
    std::uint32_t offset = get32(z, at + 42);
    e.name = z.substr(at + 46, nameLen);
    // Kept because at moves on to the next header in the following line, while the comparison
    // below still needs this one. The shared fields sit two bytes further along here than in the
    // local header, since a central header begins with an additional version field.
    const size_t central = at;
    at += 46 + nameLen + extraLen + commentLen;
    if (offset != expectedOffset) return fail(e.name + ": entries not back to back");
    if (get32(z, offset) != 0x04034b50) return fail(e.name + ": bad local header");
    // Local and central headers agree on version needed, flags, method, time and date.
    for (size_t k : {4u, 6u, 8u, 10u, 12u})
      if (get16(z, offset + k) != get16(z, central + k + 2))
        return fail(e.name + ": local header differs at " + std::to_string(k));
    // The local header must already hold the final CRC and sizes. An archive that leaves them zero
    // and adds them after the data would be refused here.
    if (get32(z, offset + 14) != crc || get32(z, offset + 18) != csize || get32(z, offset + 22) != usize)
      return fail(e.name + ": local sizes or CRC differ");
    // The local header has an extra field length of its own, which may differ from the central
    // one, so the start of the data is worked out from the local values.
    std::uint32_t localName = get16(z, offset + 26), localExtra = get16(z, offset + 28);
    if (z.substr(offset + 30, localName) != e.name) return fail(e.name + ": local name differs");
    size_t dataAt = offset + 30 + localName + localExtra;
    if (dataAt + csize > dirStart) return fail(e.name + ": data runs past the directory");
    // Given its full size in advance, as inflate writes straight into this buffer and cannot make
    // it grow.
    e.data.resize(usize);
    z_stream s{};
    // Negative window bits select raw Deflate data, which is what ZIP stores, without zlib's
    // header and checksum.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return fail("inflateInit2");
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data() + dataAt));
    s.avail_in = csize;
    s.next_out = reinterpret_cast<Bytef*>(e.data.data());
    s.avail_out = usize;
    // One call is enough, since the whole input and room for the whole output are there.
    int rc = inflate(&s, Z_FINISH);
    // All three conditions are needed: the stream has ended, no compressed bytes are left over,
    // and the output has exactly the size that the header promised.
    bool whole = rc == Z_STREAM_END && s.avail_in == 0 && s.avail_out == 0;
    // Called before the result is judged, so that zlib's state is released on the failing path
    // too.
    inflateEnd(&s);
    if (!whole) return fail(e.name + ": does not inflate to its size");
    // The CRC covers the data before compression, so it is taken over the inflated bytes.
    if (crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())) != crc)
      return fail(e.name + ": CRC-32 differs");
    expectedOffset = dataAt + csize;
    out.push_back(std::move(e));
  }
  // Also holds for an archive without entries, where both values are 0.
  if (expectedOffset != dirStart) return fail("bytes between the last entry and the directory");
  // The headers walked one by one must use up the directory's stated size exactly.
  if (at != end) return fail("central directory size differs");
  // An empty text means success, even when the caller passes a string that still holds an earlier
  // failure.
  failure.clear();
  return out;
}

using testenv::onWindows;

// Runs a checker program on the archive; nothing when the program is not there.
std::optional<int> runChecker(const std::string& program, std::vector<std::string> args) {
  if (onWindows()) return std::nullopt;  // the host's tools do not run under Wine
  plat::processOptions o;
  o.program = program;
  o.args = std::move(args);
  auto r = plat::runProcess(o, 60000);
  // A program that could not be started gives no value, so the caller skips the check and the test
  // does not fail for a missing tool.
  if (!r.started) return std::nullopt;
  return r.exitCode;
}

std::string writeTemp(const std::string& name, const std::string& bytes) {
  std::string path = plat::joinPath(testenv::freshDir("zip"), name);
  // A non-fatal check, because googletest's ASSERT macros do not work in a function that returns a
  // value.
  EXPECT_TRUE(plat::writeFileDurable(path, bytes));
  return path;
}

// Checks with unzip -t and Python's zipfile (testzip reads and checks every entry).
void externalChecks(const std::string& bytes, const std::vector<std::string>& names) {
  std::string path = writeTemp("a.zip", bytes);
  if (auto rc = runChecker("unzip", {"-tqq", path})) { EXPECT_EQ(*rc, 0) << "unzip -t " << path; }
  // With -c, sys.argv[1] is the archive and the rest are the expected names in order. A failed
  // assert ends Python with a non-zero exit code. The last line wants Deflate for each entry, the
  // empty one included.
  std::string script =
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "assert [i.filename for i in z.infolist()] == sys.argv[2:], [i.filename for i in z.infolist()]\n"
      "assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())\n";
  std::vector<std::string> args = {"-c", script, path};
  args.insert(args.end(), names.begin(), names.end());
  // The second name is tried only when the first cannot be started; after one run the loop ends.
  for (auto python : {"/usr/bin/python3", "python3"})
    if (auto rc = runChecker(python, args)) {
      EXPECT_EQ(*rc, 0) << "python3 zipfile " << path;
      break;
    }
}

// An xorshift generator: the same seed gives the same bytes, so a failure can be repeated, and the
// result hardly compresses. The + 1 keeps seed 0 from starting at state 0, from which the shifts
// would produce nothing but zero bytes.
std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(ZipWriter, EntriesReadBackWhole) {
  // Covers no data, a single byte, long repetitions, brackets in a name, bytes that do not
  // compress and a large run of zeros.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"empty.txt", ""},
      {"one", "x"},
      {"dir/text.xml", std::string(100000, 'a') + "end"},
      {"[brackets].xml", "<?xml?>"},
      {"noise.bin", noise(300000, 1)},
      {"zeros", std::string(2 * 1024 * 1024, '\0')},
  };
  zipArchive zip;
  for (auto& [name, data] : entries) ASSERT_TRUE(zipAdd(zip, name, data)) << name;
  ASSERT_TRUE(zipClose(zip));
  std::string failure;
  auto got = readZip(zip.bytes, failure);
  ASSERT_EQ(failure, "");
  ASSERT_EQ(got.size(), entries.size());
  std::vector<std::string> names;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, entries[i].first);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
    EXPECT_TRUE(got[i].data == entries[i].second) << got[i].name;
    EXPECT_EQ(got[i].method, 8u) << "Deflate";
    // Together with the zero time and date below, this means that the headers hold nothing taken
    // from the clock.
    EXPECT_EQ(got[i].flags, 0u);
    EXPECT_EQ(got[i].time, 0u);
    EXPECT_EQ(got[i].date, 0u);
    names.push_back(got[i].name);
  }
  // The noise needs about 300000 bytes as it is. The other entries are over two million bytes of
  // repetition and have to fit into the remaining 200000.
  EXPECT_LT(zip.bytes.size(), 300000u + 200000u) << "repetitive entries are compressed";
  externalChecks(zip.bytes, names);
}

TEST(ZipWriter, EmptyArchiveAndMisuse) {
  zipArchive zip;
  ASSERT_TRUE(zipClose(zip));
  // Nothing but the end record.
  EXPECT_EQ(zip.bytes.size(), 22u);
  std::string failure;
  EXPECT_TRUE(readZip(zip.bytes, failure).empty());
  EXPECT_EQ(failure, "");
  // The close has written the end record, and anything after it would make the archive unreadable,
  // so both a late entry and a second close are refused.
  EXPECT_FALSE(zipAdd(zip, "late", "x")) << "no entry after the close";
  EXPECT_FALSE(zipClose(zip));
  zipArchive other;
  EXPECT_FALSE(zipAdd(other, "", "x")) << "an entry needs a name";
  EXPECT_TRUE(other.entries.empty());
  EXPECT_TRUE(other.bytes.empty()) << "a refused entry leaves nothing behind";
}

TEST(ZipWriter, ReservedArchiveIsWrittenInPlace) {
  // Noise, because data that compressed well would fit into the buffer even if too little had been
  // reserved.
  const std::string big = noise(8 * 1024 * 1024, 2);
  zipArchive zip;
  zipReserve(zip, big.size() + 10, 2, 20);
  // Taken after the reservation and before the first entry. A growing buffer would move to another
  // address, which the comparison after the close would show.
  const char* start = zip.bytes.data();
  ASSERT_TRUE(zipAdd(zip, "a.xml", "<a/>"));
  ASSERT_TRUE(zipAdd(zip, "big.bin", big));
  ASSERT_TRUE(zipClose(zip));
  EXPECT_EQ(zip.bytes.data(), start) << "the buffer never moved, so nothing was copied";
  std::string failure;
  auto got = readZip(zip.bytes, failure);
  ASSERT_EQ(failure, "");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].data == big);
}

// ---- the Word package

std::map<std::string, std::string> entriesOf(const std::vector<readEntry>& list) {
  // A map sorts by name and keeps the last of two entries with the same name, so checks of the
  // order use namesOf instead.
  std::map<std::string, std::string> m;
  for (auto& e : list) m[e.name] = e.data;
  return m;
}

// Returns the first capture group of each match, so the pattern has to contain one.
std::vector<std::string> allMatches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  boost::regex re(pattern);
  for (boost::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// Every part named in the content types and every relationship target exists;
// every entry is covered by a content type.
void checkPackage(const std::vector<readEntry>& list) {
  auto m = entriesOf(list);
  // A failing ASSERT leaves checkPackage, not the test that called it.
  ASSERT_TRUE(m.count("[Content_Types].xml"));
  // The reference stays valid although m[...] below may add keys: inserting into a std::map does
  // not move its elements.
  const std::string& types = m["[Content_Types].xml"];
  std::set<std::string> defaults;
  for (auto& ext : allMatches(types, R"re(<Default Extension="([^"]+)")re")) defaults.insert(ext);
  std::set<std::string> overrides;
  // The pattern takes the leading slash outside the group, since part names begin with one and the
  // archive's entry names do not.
  for (auto& part : allMatches(types, R"re(<Override PartName="/([^"]+)")re")) {
    EXPECT_TRUE(m.count(part)) << "content type for a missing part " << part;
    overrides.insert(part);
  }
  for (auto& [name, data] : m) {
    // For "_rels/.rels" this gives "rels". A name without a dot gives the whole name, as npos + 1
    // is 0.
    std::string ext = name.substr(name.rfind('.') + 1);
    EXPECT_TRUE(overrides.count(name) || defaults.count(ext)) << name << " has no content type";
    if (ext == "xml" || ext == "rels") {
      EXPECT_TRUE(data.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n")) << name;
    }
  }
  for (auto& target : allMatches(m["_rels/.rels"], R"re(Target="([^"]+)")re"))
    EXPECT_TRUE(m.count(target)) << "package relationship to a missing part " << target;
  std::set<std::string> ids;
  // These targets are relative to the word folder, so "media/pic1.png" stands for the entry
  // "word/media/pic1.png". Those of _rels/.rels above are relative to the package root.
  for (auto& target : allMatches(m["word/_rels/document.xml.rels"], R"re(Target="([^"]+)")re"))
    EXPECT_TRUE(m.count("word/" + target)) << "document relationship to a missing part " << target;
  for (auto& id : allMatches(m["word/_rels/document.xml.rels"], R"re(Id="([^"]+)")re")) ids.insert(id);
  // Each r:embed or r:id in the body must name one of the ids collected just before.
  for (auto& id : allMatches(m["word/document.xml"], R"re(r:(?:embed|id)="([^"]+)")re"))
    EXPECT_TRUE(ids.count(id)) << "the body refers to a missing relationship " << id;
  const std::string& core = m["docProps/core.xml"];
  auto created = allMatches(core, R"re(<dcterms:created xsi:type="dcterms:W3CDTF">([^<]*)<)re");
  auto modified = allMatches(core, R"re(<dcterms:modified xsi:type="dcterms:W3CDTF">([^<]*)<)re");
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(created[0], modified[0]);
  // regex_match needs the whole text to fit, so a fraction of a second or a zone other than Z is
  // refused.
  EXPECT_TRUE(boost::regex_match(created[0], boost::regex(R"re(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)re")))
      << created[0];
}

std::vector<std::string> namesOf(const std::vector<readEntry>& list) {
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e.name);
  return names;
}

// The order counts: the tests compare it with the archive's entries one by one and append the
// media names to a copy.
const std::vector<std::string> fixedNames(std::begin(packageEntries), std::end(packageEntries));

DocRun textRun(std::string t) {
  DocRun r;
  r.text = std::move(t);
  return r;
}
// The type goes into the data URL unchecked, which lets a test build a picture of a kind that the
// package does not take, such as gif.
DocRun pictureRun(const std::string& type, const std::string& bytes) {
  DocRun r;
  r.img = "data:image/" + type + ";base64," + core::base64Encode(bytes);
  return r;
}

std::vector<readEntry> build(const std::string& title, const std::string& credit, const std::vector<DocBlock>& blocks,
                             bool wide) {
  auto bytes = makeDocx(title, credit, blocks, wide);
  // Without a document an empty list is returned, and the callers' comparison of the names fails
  // as well.
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  std::string failure;
  auto list = readZip(*bytes, failure);
  EXPECT_EQ(failure, "");
  return list;
}

TEST(DocxPackage, EmptyDocumentHasTheSevenPartsAndNoMedia) {
  auto list = build("", "", {}, false);
  EXPECT_EQ(namesOf(list), fixedNames);
  checkPackage(list);
  auto m = entriesOf(list);
  // The parts are compared with what their own functions return, so this test covers the packing
  // and not the wording of each part.
  EXPECT_EQ(m["word/document.xml"], documentXML("", false)) << "the body holds only the section";
  EXPECT_EQ(m["word/footer1.xml"], footerXML(""));
  EXPECT_EQ(m["word/_rels/document.xml.rels"], documentRelsXML(""));
  EXPECT_EQ(m["[Content_Types].xml"], contentTypesXML());
  EXPECT_EQ(m["_rels/.rels"], packageRelsXML());
  EXPECT_EQ(m["word/styles.xml"], stylesXML());
  EXPECT_NE(m["docProps/core.xml"].find("<dc:title></dc:title><dc:creator>Velmaro \u00b7 Velmaro</dc:creator>"),
            std::string::npos);
}

TEST(DocxPackage, PicturesBecomeMediaEntriesAfterTheFixedParts) {
  // The literal starts with the eight-byte PNG signature, and the one below with the first bytes
  // of a JPEG file.
  const std::string png = "\x89PNG\r\n\x1a\n" + noise(5000, 3);
  const std::string jpeg = "\xff\xd8\xff" + noise(7000, 4);
  DocBlock heading;
  heading.t = "h1";
  heading.runs = {textRun("כותרת"), pictureRun("png", png)};
  DocBlock table;
  table.t = "table";
  DocCell c;
  // The gif gets no entry and uses up no number: the jpeg after it becomes pic2, directly after
  // the heading's pic1. Numbering runs on from the heading into the table's cells.
  c.paras = {{pictureRun("gif", "GIF89a")}, {pictureRun("jpeg", jpeg)}};
  table.rows = {{c}};
  DocBlock title;
  title.t = "p";
  title.runs = {textRun("a")};
  auto list = build("T <&>", "credit", {heading, table, title}, true);
  std::vector<std::string> expected = fixedNames;
  expected.push_back("word/media/pic1.png");
  expected.push_back("word/media/pic2.jpg");
  EXPECT_EQ(namesOf(list), expected);
  checkPackage(list);
  auto m = entriesOf(list);
  EXPECT_TRUE(m["word/media/pic1.png"] == png);
  EXPECT_TRUE(m["word/media/pic2.jpg"] == jpeg);
  // The picture relationships come last in the list, in the order of their numbers; the second one
  // is followed directly by the closing tag.
  const std::string& rels = m["word/_rels/document.xml.rels"];
  EXPECT_NE(rels.find("Id=\"img1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                      "Target=\"media/pic1.png\"/>\n"),
            std::string::npos);
  EXPECT_NE(rels.find("Id=\"img2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                      "Target=\"media/pic2.jpg\"/>\n</Relationships>"),
            std::string::npos);
  EXPECT_NE(m["docProps/core.xml"].find("<dc:title>T &lt;&amp;&gt;</dc:title>"), std::string::npos);
  const std::string& document = m["word/document.xml"];
  // The last argument of build turns the page: the width is the larger value, and the table's full
  // width below follows from the wide page.
  EXPECT_NE(document.find("<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"), std::string::npos);
  EXPECT_NE(document.find("<w:tblW w:w=\"15130\" w:type=\"dxa\"/>"), std::string::npos);
  externalChecks(*makeDocx("T", "c", {heading, table, title}, true), expected);

  // The next document starts its numbering again and keeps only its own pictures.
  DocBlock one;
  one.t = "p";
  one.runs = {pictureRun("jpeg", jpeg)};
  list = build("", "", {one}, false);
  expected = fixedNames;
  expected.push_back("word/media/pic1.jpg");
  EXPECT_EQ(namesOf(list), expected);
  checkPackage(list);
}

TEST(DocxPackage, BadInputStillMakesADocument) {
  // A block of type "img" that has no picture in it.
  DocBlock odd;
  odd.t = "img";
  DocBlock text;
  text.t = "p";
  // The length of 24 carries the text past its NUL. The bytes ed a0 80 encode half of a surrogate
  // pair, which UTF-8 does not allow, and each of the three becomes a replacement character of its
  // own, as do the NUL and the ff. The picture without bytes gets no media entry.
  text.runs = {textRun(std::string("nul \0 lone \xed\xa0\x80 bad \xff end", 24)), pictureRun("png", "")};
  text.runs[0].size = 1000;
  text.runs[0].color = "#123456";
  text.space = -3;
  DocBlock table;
  table.t = "table";
  // A negative, a zero and a huge width, for rows that have no cells, one cell and three cells.
  table.widths = {-5, 0, 1000000};
  table.height = -1;
  table.rows = {{}, {DocCell{}}, {DocCell{}, DocCell{}, DocCell{}}};
  table.rows[1][0].shade = "#FFFFFF";
  // The title is seven bytes: a control character, five letters and the first byte of a two-byte
  // character whose second is missing. Both odd bytes must come out as U+FFFD.
  auto list = build(std::string("\x01title\xc3", 7), std::string("\x00", 1), {odd, text, table}, false);
  EXPECT_EQ(namesOf(list), fixedNames);
  checkPackage(list);
  auto m = entriesOf(list);
  EXPECT_NE(m["docProps/core.xml"].find("<dc:title>\uFFFDtitle\uFFFD</dc:title>"), std::string::npos);
  EXPECT_NE(m["word/document.xml"].find("nul \uFFFD lone \uFFFD\uFFFD\uFFFD bad \uFFFD end"), std::string::npos);
}

TEST(DocxPackage, DocumentsAreBuiltOneAtATime) {
  // Each document's pictures end up in its own package, whatever runs beside it.
  auto makeOne = [](int k, std::string& failure) {
    // Document k holds k + 1 pictures, each with the bytes "pic" and k. Document 3 must therefore
    // have 7 + 4 = 11 entries, and a picture that strayed in from another thread is recognised by
    // its content or by the count.
    DocBlock b;
    b.t = "p";
    for (int i = 0; i <= k; ++i) b.runs.push_back(pictureRun("png", "pic" + std::to_string(k)));
    // Repeated so that the threads overlap many times; the first failure ends the loop and its
    // text is kept.
    for (int round = 0; round < 20 && failure.empty(); ++round) {
      auto bytes = makeDocx("", "", {b}, k % 2 == 1);
      if (!bytes) failure = "no document";
      std::string why;
      auto list = readZip(*bytes, why);
      if (!why.empty()) failure = why;
      else if (list.size() != 7u + k + 1) failure = "document " + std::to_string(k) + " has the wrong entries";
      else
        for (size_t i = 7; i < list.size(); ++i)
          if (list[i].data != "pic" + std::to_string(k)) failure = "a picture of another document";
    }
  };
  // One string for each thread, so they share nothing here. std::ref is needed because std::thread
  // copies its arguments, and the text would otherwise end up in the copy.
  std::string failures[4];
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(makeOne, k, std::ref(failures[k]));
  // The strings are read only after the joins, and the checks run in the test's own thread.
  for (auto& t : threads) t.join();
  for (auto& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
