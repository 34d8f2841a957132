// What the fuzz targets share: process set-up, a check that stops the run with a
// message (so libFuzzer keeps the input), and the oracles the targets judge the
// output with (UTF-8, XML well-formedness, a ZIP reader, JSON comparison).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonrules.h"

namespace fuzz {

// The token, the patterns and the resources, as start-up makes them. Once per process.
void initProcess();

// Ends the run with the message when the condition fails; libFuzzer saves the input.
[[noreturn]] void failed(const char* what, std::string_view detail, const char* file, int line);
#define FUZZ_CHECK(cond, detail)                                      \
  do {                                                                \
    if (!(cond)) ::fuzz::failed(#cond, (detail), __FILE__, __LINE__); \
  } while (0)

// Splits the input at 0 bytes into at most `count` pieces (the last takes the rest).
std::vector<std::string_view> pieces(const std::uint8_t* data, size_t size, size_t count);

bool validUTF8(std::string_view s);
// The code point of the well-formed UTF-8 sequence at s[i] and its length; 0 when
// none starts there (overlong forms, surrogates and values past U+10FFFF included).
size_t strictCodePoint(std::string_view s, size_t i, char32_t& cp);

// The first problem that makes `xml` not a well-formed XML document (declaration,
// one root, matched tags, quoted attributes, known entities, only XML characters);
// empty when it is well-formed.
std::string xmlProblem(std::string_view xml);

struct zipItem {
  std::string name, data;
};
// The entries of an archive after checking headers, sizes, CRC-32 and inflation;
// `problem` names the first fault (empty when there was none).
std::vector<zipItem> readZip(const std::string& zip, std::string& problem);

// JSON values equal, numbers compared by value (with a relative tolerance for
// doubles, whose text the parser may round differently than it was written).
bool sameJSON(const core::json::value& a, const core::json::value& b);

}  // namespace fuzz
