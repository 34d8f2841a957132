// The Word package: the body from the blocks, the fixed parts of a minimal
// WordprocessingML package and the collected pictures, zipped in memory.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "document/model.h"

namespace doc {

// The bytes of the DOCX file, or the ZIP writer's error. Documents are built one
// at a time under writerMu.
std::expected<std::string, std::string> makeDocx(const std::string& title, const std::string& credit,
                                                 const std::vector<DocBlock>& blocks, bool wide);

// Every row of a table is written with as many cells as its longest row, so a
// short request can ask for rows × columns cells (one row of N cells and N-1 empty
// rows make N²). Tables are bounded far past any real document, per table and per
// whole document, counting the cells as written.
inline constexpr std::size_t tableCellLimit = 25000;
inline constexpr std::size_t documentCellLimit = 50000;
// The cells the tables among the blocks are written with (rows × columns each).
std::size_t tableCells(const DocBlock& table);
// Whether the document's tables stay within both limits.
bool withinCellLimits(const std::vector<DocBlock>& blocks);

// The relationship lines of the pictures in writer.pictures (read under writerMu).
std::string picRels();

// The parts of the package, each a whole XML entry.
std::string contentTypesXML();
std::string packageRelsXML();
std::string documentRelsXML(std::string_view pictureRels);
std::string documentXML(std::string_view body, bool wide);
std::string stylesXML();
std::string footerXML(const std::string& credit);
std::string coreXML(const std::string& title, const std::string& creator, const std::string& time);
// The body markup of the blocks, in order; blocks of unknown kinds give nothing.
void appendBody(std::string& out, const std::vector<DocBlock>& blocks);

// A UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcTimeText(std::chrono::system_clock::time_point t);

// The entry names of the package, in the order they are written.
inline constexpr const char* packageEntries[] = {
    "[Content_Types].xml", "_rels/.rels",      "word/_rels/document.xml.rels", "word/document.xml", "word/styles.xml",
    "word/footer1.xml",    "docProps/core.xml"};

}  // namespace doc
