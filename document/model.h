// The JSON document model that a page sends for Word output. It is only read:
// absent keys keep their zero values, and bad values fall back where they are used.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/jsonrules.h"

namespace doc {

// One stretch of text, or an inline picture when `img` is not empty. Sizes are in
// points; integers are 64-bit so that any whole number a page sends decodes and
// then falls back, instead of failing the whole request.
struct DocRun {
  std::string text;
  std::string img;  // a data address: data:image/png|jpeg;base64,...
  std::int64_t w = 0;
  std::int64_t h = 0;
  bool b = false;
  std::string color;  // six hexadecimal digits
  std::int64_t size = 0;
};

struct DocCell {
  std::vector<std::vector<DocRun>> paras;
  std::string shade;  // six hexadecimal digits
};

// One block of the body; `t` says which of the fields are read.
struct DocBlock {
  std::string t;  // "p", "h1", "h2", "break" or "table"
  std::vector<DocRun> runs;
  std::string align;
  std::vector<std::vector<DocCell>> rows;
  bool head = false;
  std::vector<std::int64_t> widths;  // percent of the table width
  std::int64_t height = 0;
  std::string border;
  std::int64_t space = 0;
  bool keep = false;
  bool center = false;
};

struct Doc {
  std::string title;
  std::string credit;
  std::vector<DocBlock> blocks;
  bool wide = false;
};

// A picture kept for the package while one document is written.
struct docPic {
  std::string ext;   // "png" or "jpg"
  std::string data;  // the decoded file, unchanged
};

void describe(core::jsonFields& f, DocRun& r);
void describe(core::jsonFields& f, DocCell& c);
void describe(core::jsonFields& f, DocBlock& b);
void describe(core::jsonFields& f, Doc& d);

}  // namespace doc
