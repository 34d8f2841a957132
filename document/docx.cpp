/*
 * Turns a list of blocks into a complete Word file held in memory. makeDocx drives the work: it
 * resets the shared writer, lets appendBody turn the blocks into markup, and only then derives the
 * relationship lines and media names from writer.pictures. The parts reach the ZIP in the order of
 * packageEntries, followed by the pictures. Parts refer to each other by ids, style names and
 * paths spelled out in separate functions, so a change to one of these must be made at both ends.
 */
#include "document/docx.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "core/appinfo.h"
#include "document/wordxml.h"
#include "document/zip.h"

namespace doc {

namespace {

// An XML declaration is valid only at the very start of an entry, so each part puts this first.
constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view nsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view nsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view nsWP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
// Ends in a slash so that a kind such as "styles" or "image" can follow directly. The
// core-properties relationship has a different base and is therefore written out in
// packageRelsXML.
constexpr std::string_view relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Measures first, then copies, so the result is allocated once. The parts are only views: a
// temporary string passed in the call, such as xmlText(title), lives until the calling expression
// ends, but a stored list of such views would dangle.
std::string cat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out += p;
  return out;
}

const std::string pageBreak = "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:br w:type=\"page\"/></w:r></w:p>";

}  // namespace

// Pictures get their type from the png and jpg extension defaults, so another picture extension
// would need its own line here. The Override entries replace the generic xml type for the named
// parts.
std::string contentTypesXML() {
  return cat({declaration,
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
              "<Default Extension=\"png\" ContentType=\"image/png\"/>\n"
              "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>\n"
              "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>\n"
              "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>\n"
              "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>\n"
              "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/"
              "vnd.openxmlformats-package.core-properties+xml\"/>\n"
              "</Types>"});
}

std::string packageRelsXML() {
  return cat({declaration, "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n",
              "<Relationship Id=\"rId1\" Type=\"", relType, "officeDocument\" Target=\"word/document.xml\"/>\n",
              "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
              "core-properties\" Target=\"docProps/core.xml\"/>\n",
              "</Relationships>"});
}

// Targets are relative to word/. The id rFoot is the one appendDocumentTail refers to. pictureRels
// is inserted as finished markup, without escaping.
std::string documentRelsXML(std::string_view pictureRels) {
  return cat({declaration, "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n",
              "<Relationship Id=\"rStyles\" Type=\"", relType, "styles\" Target=\"styles.xml\"/>\n",
              "<Relationship Id=\"rFoot\" Type=\"", relType, "footer\" Target=\"footer1.xml\"/>\n", pictureRels,
              "</Relationships>"});
}

// Numbers start at 1: a png at index 0 gives id img1 and target media/pic1.png, which makeDocx
// stores as word/media/pic1.png. The two namings must stay in step.
std::string picRels() {
  std::string out;
  for (size_t i = 0; i < writer.pictures.size(); ++i) {
    std::string n = std::to_string(i + 1);
    out += cat({"<Relationship Id=\"img", n, "\" Type=\"", relType, "image\" Target=\"media/pic", n, ".",
                writer.pictures[i].ext, "\"/>\n"});
  }
  return out;
}

// Rows of 3, 1 and 0 cells count as 3 × 3 = 9. A table without rows counts 0, as does a block of
// another kind even if it carries rows.
std::size_t tableCells(const DocBlock& table) {
  if (table.t != "table") return 0;
  std::size_t columns = 0;
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  // Both counts are bounded by the body's length, so the product cannot wrap.
  return columns * table.rows.size();
}

// Exactly reaching a limit is allowed: two tables of 25000 cells pass, and one more cell is
// refused. Returning at the first excess keeps the sum at 75000 or less, so it cannot overflow.
bool withinCellLimits(const std::vector<DocBlock>& blocks) {
  std::size_t total = 0;
  for (const DocBlock& b : blocks) {
    std::size_t n = tableCells(b);
    if (n > tableCellLimit) return false;
    total += n;
    if (total > documentCellLimit) return false;
  }
  return true;
}

void appendBody(std::string& out, const std::vector<DocBlock>& blocks) {
  for (const DocBlock& b : blocks) {
    // A space of 0 is also what an absent key leaves, so both give 6. Headings ignore the block's
    // space and keep; their 22 and 15 correspond to the 44 and 30 half-points in stylesXML.
    if (b.t == "p") appendParagraph(out, b.runs, "", b.align, 12, b.space == 0 ? 6 : b.space, b.keep);
    else if (b.t == "h1") appendParagraph(out, b.runs, "Heading1", b.align, 22, 8, false);
    else if (b.t == "h2") appendParagraph(out, b.runs, "Heading2", b.align, 15, 6, false);
    else if (b.t == "break") out += pageBreak;
    else if (b.t == "table") appendTable(out, b);
  }
}

namespace {
std::string documentHead() {
  return cat({declaration, "<w:document xmlns:w=\"", nsW, "\" xmlns:r=\"", nsR, "\" xmlns:wp=\"", nsWP, "\"><w:body>"});
}

// Closes what documentHead opened. WordprocessingML expects the section properties as the last
// child of the body, so no block may be appended after this.
void appendDocumentTail(std::string& out, bool wide) {
  out += "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rFoot\"/>";
  // Sizes are in twentieths of a point: A4 is 11906 by 16838. Landscape needs the two swapped as
  // well as the orient attribute.
  out +=
      wide ? "<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>" : "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>";
  out +=
      "<w:pgMar w:top=\"850\" w:right=\"850\" w:bottom=\"850\" w:left=\"850\" w:header=\"400\" w:footer=\"400\" "
      "w:gutter=\"0\"/><w:bidi/></w:sectPr></w:body></w:document>";
}
}  // namespace

std::string documentXML(std::string_view body, bool wide) {
  std::string out = documentHead();
  out += body;
  appendDocumentTail(out, wide);
  return out;
}

// Font sizes are in half-points, so 24 is 12 points; spacing after is in twentieths of a point, so
// 120 is 6 points. The ids Heading1 and Heading2 must match those appendBody passes.
std::string stylesXML() {
  return cat(
      {declaration, "<w:styles xmlns:w=\"", nsW, "\">\n",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
       "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"he-IL\" w:bidi=\"he-IL\"/></w:rPr></w:rPrDefault>"
       "<w:pPrDefault><w:pPr><w:bidi/><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"
       "</w:pPrDefault></w:docDefaults>\n",
       "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
       "<w:pPr><w:bidi/></w:pPr></w:style>\n",
       "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
       "<w:pPr><w:keepNext/><w:bidi/><w:outlineLvl w:val=\"0\"/></w:pPr>"
       "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>\n",
       "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
       "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
       "<w:pPr><w:keepNext/><w:bidi/><w:spacing w:before=\"200\"/><w:outlineLvl w:val=\"1\"/></w:pPr>"
       "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr></w:style>\n",
       "</w:styles>"});
}

// Only the w prefix is declared here, so the footer's run carries text and no picture, whose
// markup would need further namespaces.
std::string footerXML(const std::string& credit) {
  std::vector<DocRun> runs(1);
  runs[0].text = credit;
  runs[0].color = "7A7A86";
  runs[0].size = 9;
  std::string out = cat({declaration, "<w:ftr xmlns:w=\"", nsW, "\">"});
  appendParagraph(out, runs, "", "center", 9, 0, false);
  out += "</w:ftr>";
  return out;
}

// Title and creator are escaped, but time is inserted as it stands and must already be in the form
// utcTimeText gives.
std::string coreXML(const std::string& title, const std::string& creator, const std::string& time) {
  return cat({declaration,
              "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<dc:title>",
              xmlText(title), "</dc:title><dc:creator>", xmlText(creator), "</dc:creator>\n",
              "<dcterms:created xsi:type=\"dcterms:W3CDTF\">", time,
              "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">", time, "</dcterms:modified>\n",
              "</cp:coreProperties>"});
}

std::string utcTimeText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so times before 1970 also land on the right day: 1.5 seconds
  // before the epoch becomes -2 seconds, giving 1969-12-31T23:59:58Z.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss hms(secs - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// Does not check the cell limits itself; a caller calls withinCellLimits first.
std::expected<std::string, std::string> makeDocx(const std::string& title, const std::string& credit,
                                                 const std::vector<DocBlock>& blocks, bool wide) {
  std::lock_guard lock(writerMu);
  writer.wide = wide;
  // Cleared at the start, so pictures left by an earlier document, even one that failed midway,
  // cannot enter this one.
  writer.pictures.clear();
  try {
    // The body is written straight into its part.
    std::string document = documentHead();
    appendBody(document, blocks);
    appendDocumentTail(document, wide);
    const std::string time = utcTimeText(std::chrono::system_clock::now());
    // The order must match packageEntries, because the two arrays are paired by index below.
    // picRels is called here, after appendBody, when the document's pictures are known.
    const std::string parts[] = {
        contentTypesXML(),
        packageRelsXML(),
        documentRelsXML(picRels()),
        std::move(document),
        stylesXML(),
        footerXML(credit),
        coreXML(title, core::appInfo.Title + " \u00b7 Velmaro", time),
    };

    std::vector<std::string> mediaNames;
    std::uint64_t total = 0;
    size_t names = 0;
    for (const auto& p : parts) total += p.size();
    for (size_t i = 0; i < writer.pictures.size(); ++i) {
      mediaNames.push_back("word/media/pic" + std::to_string(i + 1) + "." + writer.pictures[i].ext);
      total += writer.pictures[i].data.size();
      names += mediaNames.back().size();
    }
    for (const char* n : packageEntries) names += std::string_view(n).size();

    zipArchive zip;
    // Data bytes, entry count and name bytes are all summed beforehand, so the reservation is made
    // once, before the first entry.
    zipReserve(zip, total, std::size(parts) + mediaNames.size(), names);
    for (size_t i = 0; i < std::size(parts); ++i)
      if (auto r = zipAdd(zip, packageEntries[i], parts[i]); !r) return std::unexpected(r.error());
    for (size_t i = 0; i < writer.pictures.size(); ++i)
      if (auto r = zipAdd(zip, mediaNames[i], writer.pictures[i].data); !r) return std::unexpected(r.error());
    // The archive's closing records must be written before the bytes are taken, since a ZIP reader
    // finds the entries through the directory at the end.
    if (auto r = zipClose(zip); !r) return std::unexpected(r.error());
    return std::move(zip.bytes);
  } catch (const std::bad_alloc&) { return std::unexpected("out of memory"); } catch (const std::length_error&) {
    return std::unexpected("document too large");
  }
}

}  // namespace doc
