// The document model from a page's JSON to the DOCX package: the body decoded as
// /api/docx decodes it, the package built, unpacked again and every XML part
// checked for well-formedness; the pictures match their media entries. Base64
// of the picture addresses is checked both ways on the raw input as well.
#include <cstdint>
#include <string>

#include "core/base64.h"
#include "core/http.h"
#include "core/frame.h"
#include "document/docx.h"
#include "document/docxroute.h"
#include "document/wordxml.h"
#include "fuzzsupport.h"

namespace {

using namespace core;

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void checkBase64(std::string_view bytes) {
  auto back = base64Decode(base64Encode(bytes));
  FUZZ_CHECK(back && *back == bytes, "");
  // A text that decodes is the one canonical encoding of its bytes.
  if (auto decoded = base64Decode(bytes)) FUZZ_CHECK(base64Encode(*decoded) == bytes, bytes);
}

void checkDocx(std::string_view body) {
  httpRequest req;
  req.method = "POST";
  req.body = std::string(body);
  doc::docxRequest r;
  // As the route does: what it refuses is never built.
  if (!readJSON(req, r) || !doc::withinCellLimits(r.doc.blocks)) return;
  auto bytes = doc::makeDocx(r.doc.title, r.doc.credit, r.doc.blocks, r.doc.wide);
  FUZZ_CHECK(bytes.has_value(), bytes.error());
  std::string problem;
  auto entries = fuzz::readZip(*bytes, problem);
  FUZZ_CHECK(problem.empty(), problem);
  size_t fixed = std::size(doc::packageEntries);
  FUZZ_CHECK(entries.size() >= fixed, std::to_string(entries.size()));
  for (size_t i = 0; i < fixed; ++i) {
    FUZZ_CHECK(entries[i].name == doc::packageEntries[i], entries[i].name);
    std::string bad = fuzz::xmlProblem(entries[i].data);
    FUZZ_CHECK(bad.empty(), entries[i].name + ": " + bad);
  }
  // One media entry, one relationship and one drawing per accepted picture.
  size_t pictures = entries.size() - fixed;
  std::lock_guard lock(doc::writerMu);
  FUZZ_CHECK(pictures == doc::writer.pictures.size(), std::to_string(pictures));
  FUZZ_CHECK(count(entries[3].data, "<w:drawing>") == pictures, std::to_string(pictures));
  FUZZ_CHECK(count(entries[2].data, "<Relationship ") == 2 + pictures, std::to_string(pictures));
  for (size_t n = 0; n < pictures; ++n) {
    const auto& e = entries[fixed + n];
    FUZZ_CHECK(e.name == "word/media/pic" + std::to_string(n + 1) + "." + doc::writer.pictures[n].ext, e.name);
    FUZZ_CHECK(e.data == doc::writer.pictures[n].data, e.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  checkBase64(body);
  checkDocx(body);
  return 0;
}
