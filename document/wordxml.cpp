/*
 * Markup is built by nested appends into one caller-owned string: a table appends rows, a row its
 * cells, a cell its paragraphs, and a paragraph its runs of text or pictures. Sizes, colours and
 * widths from a page are checked, defaulted or clamped before they are written, and text goes
 * through the escaper. Tables read the page orientation from the shared writer, so it must be set
 * before they are built. Pictures are stored in that same writer and numbered by position, so
 * building one picture run twice stores it twice.
 */
#include "document/wordxml.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "core/base64.h"
#include "core/patterns.h"

namespace doc {

std::mutex writerMu;
writerState writer;

namespace {

void appendInt(std::string& out, std::int64_t n) {
  // The longest 64-bit value, the minimum with its sign, takes 20 characters, so the buffer always
  // suffices and the error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Unit conversions of values a page chose: a product past the 64-bit range stays
// at its end instead of wrapping into a wrong (possibly negative) measure.
std::int64_t times(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // The operands' signs give the sign of the exact product, which the wrapped result no longer
  // shows. Zero cannot overflow, so it needs no case of its own.
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return r;
}

// The schema's measures in twips (space after, row height, column and cell
// widths) are unsigned and read as 32-bit numbers; a page's value beyond that
// range is written at the nearest end, which readers still take, so that a
// negative space or an enormous width cannot push a cell off the page.
std::int64_t unsignedMeasure(std::int64_t twips) {
  return std::clamp<std::int64_t>(twips, 0, std::numeric_limits<std::int32_t>::max());
}

// Strings that pass are written into attributes without escaping by appendRun and appendTableRow,
// so a pattern that let markup characters through would break the XML there.
bool isColour(const std::string& s) {
  // The pattern wants exactly six characters; anything else is refused before the match.
  return s.size() == 6 && boost::regex_match(s, core::patterns().colour);
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at s[i] (2 to 4), or 0 when none starts there.
size_t sequenceLength(std::string_view s, size_t i) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and fail the range
  // tests. The bounds test in cont makes a sequence cut off by the end of the text count as
  // invalid.
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  unsigned char c = at(i);
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. Stray
  // continuation bytes and F5 to FF match no branch and reach the final 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char d = at(i + 1);
    if (c == 0xE0 && d < 0xA0) return 0;  // overlong
    if (c == 0xED && d > 0x9F) return 0;  // surrogate halves
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char d = at(i + 1);
    if (c == 0xF0 && d < 0x90) return 0;  // overlong
    if (c == 0xF4 && d > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// Newlines are split off here because the escaper would turn them into character references, not
// line breaks. "a\n\nb" gives three text elements with two breaks between them, the middle one
// empty; an empty text still gives one empty element.
void appendLines(std::string& out, std::string_view text) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (start > 0) out += "<w:br/>";
    out += "<w:t xml:space=\"preserve\">";
    appendXMLText(out, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    out += "</w:t>";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace

void appendXMLText(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // The result also serves as an attribute value (the paragraph style), so quotes are escaped,
      // and tab, newline and carriage return become references that an XML reader does not
      // normalise to spaces.
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (c < 0x20) out += replacement;
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t n = sequenceLength(s, i);
    if (n == 0) {
      out += replacement;
      // Skipping a single byte lets decoding resume at the next possible start: E2 82 41 becomes
      // two replacement characters and then "A", so the letter is not swallowed.
      ++i;
      continue;
    }
    // U+FFFE and U+FFFF are outside the XML range (EF BF BE, EF BF BF).
    if (n == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        static_cast<unsigned char>(s[i + 2]) >= 0xBE)
      out += replacement;
    else out.append(s.substr(i, n));
    i += n;
  }
}

std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendXMLText(out, text);
  return out;
}

void appendPicture(std::string& out, const DocRun& run) {
  std::string ext;
  std::optional<std::string> bytes;
  // Whatever can refuse the picture happens before the list or the output is touched, so a refused
  // picture leaves no markup and uses up no number.
  try {
    boost::smatch m;
    if (!boost::regex_match(run.img, m, core::patterns().pictureURL)) return;
    ext = m[1].str() == "jpeg" ? "jpg" : "png";
    // Decoded once, straight from the address, into the buffer the package deflates.
    bytes = core::base64Decode(
        std::string_view(run.img).substr(static_cast<size_t>(m.position(2)), static_cast<size_t>(m.length(2))));
  } catch (const std::exception&) {
    return;  // a match the pattern engine gave up on: the picture is refused
  }
  if (!bytes || bytes->empty()) return;
  writer.pictures.push_back(docPic{std::move(ext), std::move(*bytes)});
  // Taken after the push, so the first picture is number 1. The same number goes into the drawing
  // ids, the name and the "img" relationship id, which must lead to this entry of the list.
  std::int64_t n = static_cast<std::int64_t>(writer.pictures.size());
  const std::string& e = writer.pictures.back().ext;

  std::int64_t w = run.w >= 1 && run.w <= 500 ? run.w : 80;
  // The fallback height is the width already checked, giving a square: w 600 with h 0 becomes 80
  // by 80. Extents are in EMU, 12700 to the point, so 80 is written as 1016000.
  std::int64_t h = run.h >= 1 && run.h <= 700 ? run.h : w;
  std::int64_t cx = w * 12700, cy = h * 12700;

  out += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"";
  appendInt(out, cx);
  out += "\" cy=\"";
  appendInt(out, cy);
  out += "\"/><wp:docPr id=\"";
  appendInt(out, n);
  out += "\" name=\"Picture ";
  appendInt(out, n);
  out +=
      "\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:nvPicPr><pic:cNvPr id=\"";
  appendInt(out, n);
  out += "\" name=\"pic";
  appendInt(out, n);
  out += '.';
  out += e;
  out += "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"img";
  appendInt(out, n);
  out +=
      "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"";
  appendInt(out, cx);
  out += "\" cy=\"";
  appendInt(out, cy);
  out +=
      "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
      "</a:graphic></wp:inline></w:drawing></w:r>";
}

void appendRun(std::string& out, std::int64_t defaultSize, const DocRun& run) {
  // A run with an image address never falls back to its text, even when the picture is refused.
  // For text runs, the property elements below follow the order the schema fixes.
  if (!run.img.empty()) return appendPicture(out, run);
  out += "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>";
  if (run.b) out += "<w:b/><w:bCs/>";
  if (isColour(run.color)) {
    out += "<w:color w:val=\"";
    out += run.color;
    out += "\"/>";
  }
  // Word counts font sizes in half-points, so 11 is written as 22. The default size is not
  // range-checked, which is why the doubling saturates. The value is written twice because
  // right-to-left text takes the complex-script size.
  std::int64_t halfPoints = times(run.size >= 1 && run.size <= 96 ? run.size : defaultSize, 2);
  out += "<w:sz w:val=\"";
  appendInt(out, halfPoints);
  out += "\"/><w:szCs w:val=\"";
  appendInt(out, halfPoints);
  out += "\"/><w:rtl/></w:rPr>";
  appendLines(out, run.text);
  out += "</w:r>";
}

void appendParagraph(std::string& out, const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                     std::int64_t defaultSize, std::int64_t space, bool keep) {
  out += "<w:p><w:pPr>";
  if (!style.empty()) {
    out += "<w:pStyle w:val=\"";
    appendXMLText(out, style);
    out += "\"/>";
  }
  if (keep) out += "<w:keepNext/>";
  out += "<w:bidi/><w:spacing w:before=\"0\" w:after=\"";
  // A point is 20 twips: 4 becomes 80, while -3 becomes -60 and is then raised to 0.
  appendInt(out, unsignedMeasure(times(space, 20)));
  out += "\"/>";
  // Other alignment values write nothing, which leaves the paragraph to its style or to the
  // default start edge, the right one under bidi.
  if (align == "center") out += "<w:jc w:val=\"center\"/>";
  out += "</w:pPr>";
  for (const DocRun& r : runs) appendRun(out, defaultSize, r);
  out += "</w:p>";
}

namespace {
// The table's properties (width, borders, cell margins) and its column grid.
void appendTableHead(std::string& out, const DocBlock& block, std::int64_t width,
                     const std::vector<std::int64_t>& widths) {
  const char* line = block.border == "dashed" ? "dashed" : "single";
  out += "<w:tbl><w:tblPr><w:bidiVisual/><w:tblW w:w=\"";
  appendInt(out, width);
  out += "\" w:type=\"dxa\"/><w:tblBorders>";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    out += "<w:";
    out += side;
    out += " w:val=\"";
    out += line;
    out += "\" w:sz=\"6\" w:space=\"0\" w:color=\"9A9A9A\"/>";
  }
  out +=
      "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:top w:w=\"60\" w:type=\"dxa\"/>"
      "<w:left w:w=\"100\" w:type=\"dxa\"/><w:bottom w:w=\"60\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/>"
      "</w:tblCellMar></w:tblPr><w:tblGrid>";
  for (std::int64_t w : widths) {
    out += "<w:gridCol w:w=\"";
    appendInt(out, w);
    out += "\"/>";
  }
  out += "</w:tblGrid>";
}

// Row r of the table, padded with empty cells to every column of the grid.
void appendTableRow(std::string& out, const DocBlock& block, size_t r, const std::vector<std::int64_t>& widths) {
  const std::string_view cellAlign = block.center ? "center" : "";
  static const std::vector<DocRun> noRuns;
  static const DocCell emptyCell;
  const auto& row = block.rows[r];
  // The last row is left out, since keeping it with the next paragraph would tie the table to what
  // follows. In a table of three rows, rows 0 and 1 are kept.
  const bool keep = block.keep && r + 1 < block.rows.size();
  out += "<w:tr><w:trPr><w:cantSplit/>";
  if (r == 0 && block.head) out += "<w:tblHeader/>";
  if (block.height > 0) {
    out += "<w:trHeight w:val=\"";
    appendInt(out, unsignedMeasure(times(block.height, 20)));
    out += "\" w:hRule=\"atLeast\"/>";
  }
  out += "</w:trPr>";
  for (size_t k = 0; k < widths.size(); ++k) {
    // Both operands are const lvalues, so the reference binds without copying a cell; a temporary
    // in place of the static empty cell would force a copy.
    const DocCell& cell = k < row.size() ? row[k] : emptyCell;
    out += "<w:tc><w:tcPr><w:tcW w:w=\"";
    appendInt(out, widths[k]);
    out += "\" w:type=\"dxa\"/>";
    if (isColour(cell.shade)) {
      out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"";
      out += cell.shade;
      out += "\"/>";
    }
    if (block.center) out += "<w:vAlign w:val=\"center\"/>";
    out += "</w:tcPr>";
    // Every cell holds at least one paragraph, as Word requires.
    if (cell.paras.empty()) appendParagraph(out, noRuns, "", cellAlign, 11, 2, keep);
    for (const auto& para : cell.paras) appendParagraph(out, para, "", cellAlign, 11, 2, keep);
    out += "</w:tc>";
  }
  out += "</w:tr>";
}
}  // namespace

void appendTable(std::string& out, const DocBlock& block) {
  size_t columns = 0;
  for (const auto& row : block.rows) columns = std::max(columns, row.size());
  // This covers a table without rows as well as one whose rows are all empty, and it keeps the
  // division below from dividing by zero.
  if (columns == 0) return;

  const std::int64_t width = writer.wide ? tableWidthWide : tableWidthNormal;
  const std::int64_t share = width / static_cast<std::int64_t>(columns);
  std::vector<std::int64_t> widths(columns, share);
  // Page widths are percentages of the table: 25 of 10200 gives 2550. Columns with no entry, or
  // one of zero or less, keep the equal share, and entries past the last column are ignored. The
  // product saturates before the division, and the clamp then brings it into range.
  for (size_t i = 0; i < columns && i < block.widths.size(); ++i)
    if (block.widths[i] > 0) widths[i] = unsignedMeasure(times(block.widths[i], width) / 100);

  appendTableHead(out, block, width, widths);
  for (size_t r = 0; r < block.rows.size(); ++r) appendTableRow(out, block, r, widths);
  out += "</w:tbl>";
  // Word joins tables that follow each other directly, so an empty paragraph separates them.
  appendParagraph(out, {}, "", "", 6, 4, false);
}

std::string runXML(std::int64_t defaultSize, const DocRun& run) {
  std::string out;
  appendRun(out, defaultSize, run);
  return out;
}

std::string picXML(const DocRun& run) {
  std::string out;
  appendPicture(out, run);
  return out;
}

std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                        std::int64_t defaultSize, std::int64_t space, bool keep) {
  std::string out;
  appendParagraph(out, runs, style, align, defaultSize, space, keep);
  return out;
}

std::string tableXML(const DocBlock& block) {
  std::string out;
  appendTable(out, block);
  return out;
}

}  // namespace doc
