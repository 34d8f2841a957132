// WordprocessingML of the body, written as text: escaping, runs, pictures,
// paragraphs and tables, all set for right-to-left Hebrew. Nothing here fails;
// what cannot be used is left out.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "document/model.h"

namespace doc {

// The state of the document being written. makeDocx holds writerMu for the whole
// write; the functions below read and fill `writer` and run only under that lock.
struct writerState {
  bool wide = false;             // landscape page: wider tables
  std::vector<docPic> pictures;  // picture N is pictures[N - 1]
};
extern std::mutex writerMu;
extern writerState writer;

// Table widths between the page margins, in twips.
inline constexpr std::int64_t tableWidthNormal = 10200;
inline constexpr std::int64_t tableWidthWide = 15130;

// Text as XML character data; characters outside the XML range and bytes that do
// not begin a valid UTF-8 sequence become U+FFFD.
std::string xmlText(std::string_view text);
void appendXMLText(std::string& out, std::string_view text);

// One run: text in Arial with the right-to-left mark, or a picture when `img` is set.
// `defaultSize` (points) stands for a size outside 1 to 96.
std::string runXML(std::int64_t defaultSize, const DocRun& run);
// One picture run, or nothing when the picture is refused; an accepted picture is
// added to writer.pictures and takes the next number.
std::string picXML(const DocRun& run);
// One right-to-left paragraph; `space` is the space after in points.
std::string paraXMLKeep(const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                        std::int64_t defaultSize, std::int64_t space, bool keep);
// One table and the small paragraph after it; nothing when it has no columns.
std::string tableXML(const DocBlock& block);

// The same, appended to a growing text.
void appendRun(std::string& out, std::int64_t defaultSize, const DocRun& run);
void appendPicture(std::string& out, const DocRun& run);
void appendParagraph(std::string& out, const std::vector<DocRun>& runs, std::string_view style, std::string_view align,
                     std::int64_t defaultSize, std::int64_t space, bool keep);
void appendTable(std::string& out, const DocBlock& block);

}  // namespace doc
