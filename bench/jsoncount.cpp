// One run of a stored-JSON pass over a file, on its own, for counting its machine
// instructions with callgrind (steady on a loaded machine, unlike times):
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=counted
//            build/linux-release/jsoncount MODE FILE
//
// MODE: whole (wholeJSONFast), compact (appendCompactFast), first (firstValueFast),
// split (firstValueSplitFast split at the middle, in 64 KiB pieces), scan
// (findValueSplit alone), checked (a state read that checks the file in full),
// escaped (a state read of a file known compact, into one string) or streamed (the
// same as the state route streams it). FILE must be older than two seconds for the
// last two, so that the full check's finding is kept.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/jsonfile.h"
#include "core/jsonrules.h"

namespace {

std::string text, path;

// The counted work: callgrind collects inside this function only.
extern "C" [[gnu::noinline]] size_t counted(std::string_view mode) {
  if (mode == "whole") return core::wholeJSONFast(text);
  if (mode == "compact") {
    std::string out;
    return core::appendCompactFast(out, text) ? out.size() : 0;
  }
  if (mode == "first") return core::firstValueFast(text) ? 1 : 0;
  if (mode == "split") return core::firstValueSplitFast(text, text.size() / 2, 64 * 1024) ? 1 : 0;
  if (mode == "scan") {
    core::valueFeed feed{[](size_t) { return text.size(); }, [](size_t, size_t) {}};
    return core::findValueSplit(text.data(), text.size() / 2, feed) ? 1 : 0;
  }
  auto f = core::openKept(path);
  if (mode == "checked" || mode == "escaped") {
    std::string out;
    out.reserve(core::keptRoom(f));
    core::appendKept(out, f);
    return out.size();
  }
  auto stream = core::streamKept("{\"data\":", std::move(f), "}");
  std::string piece;
  size_t sent = 0;
  while (stream.body->next(piece) && !piece.empty()) sent += piece.size();
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: jsoncount MODE FILE\n");
    return 2;
  }
  std::string_view mode = argv[1];
  path = argv[2];
  std::ifstream in(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (mode == "escaped" || mode == "streamed") {
    // A first read checks the file in full and keeps what it found.
    auto f = core::openKept(path);
    std::string out;
    core::appendKept(out, f);
    if (core::openKept(path).what != core::keptFile::known::compact) {
      std::fprintf(stderr, "%s is not kept as valid and compact (changed in the last two seconds?)\n", argv[2]);
      return 1;
    }
  }
  size_t n = counted(mode);
  std::printf("%s %zu\n", argv[1], n);
  return n ? 0 : 1;
}
