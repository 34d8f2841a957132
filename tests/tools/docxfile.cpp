// Writes a Word document from a document model in a JSON file, the way /api/docx
// builds one, for the reader checks and the benchmark:
//   docxfile MODEL.json OUT.docx [ROUNDS]
// MODEL.json holds a Doc ({"title", "credit", "blocks", "wide"}). Prints the
// milliseconds of decoding and of the fastest of ROUNDS builds, the size, and the
// peak resident size once the model was decoded (where the system tells it).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/appinfo.h"
#include "core/jsonrules.h"
#include "document/docx.h"
#include "document/model.h"
#include "platform/files.h"
#include "tests/support/toolmain.h"

namespace {
// The process's peak resident size so far, where the system tells it (Linux); -1 elsewhere.
long peakKB() {
  auto status = plat::readFile("/proc/self/status");
  if (!status) return -1;
  auto at = status->find("VmHWM:");
  return at == std::string::npos ? -1 : std::strtol(status->c_str() + at + 6, nullptr, 10);
}
}  // namespace

int toolMain(const std::vector<std::string>& args) {
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: docxfile MODEL.json OUT.docx [ROUNDS]\n");
    return 2;
  }
  int rounds = args.size() > 3 ? std::max(1, std::stoi(args[3])) : 1;
  core::initProcessValues();
  auto text = plat::readFile(args[1]);
  if (!text) {
    std::fprintf(stderr, "cannot read %s: %s\n", args[1].c_str(), text.error().c_str());
    return 1;
  }
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto t0 = clock::now();
  doc::Doc d;
  if (!core::decodeJSON(*text, d)) {
    std::fprintf(stderr, "not a document model: %s\n", args[1].c_str());
    return 1;
  }
  auto t1 = clock::now();
  long decodedPeak = peakKB();
  double best = 0;
  std::string bytes;
  for (int i = 0; i < rounds; ++i) {
    auto s = clock::now();
    auto r = doc::makeDocx(d.title, d.credit, d.blocks, d.wide);
    double took = ms(clock::now() - s);
    if (!r) {
      std::fprintf(stderr, "makeDocx: %s\n", r.error().c_str());
      return 1;
    }
    if (i == 0 || took < best) best = took;
    bytes = std::move(*r);
  }
  if (auto w = plat::writeFileDurable(args[2], bytes); !w) {
    std::fprintf(stderr, "cannot write %s: %s\n", args[2].c_str(), w.error().c_str());
    return 1;
  }
  std::printf("decode_ms %.1f make_ms %.1f bytes %zu decoded_peak_kb %ld\n", ms(t1 - t0), best, bytes.size(),
              decodedPeak);
  return 0;
}
