// What both HTTPS clients share: the checks made before anything is sent.
#include "platform/httpclient.h"

#include <atomic>
#include <cctype>

#include "platform/testseams.h"

namespace plat {

namespace {
// Checks a request and hands it to the platform's transfer only when nothing is wrong with it.
// httpFetchText goes through httpFetch, so it gets the same checks. The library name set by a test
// is one atomic pointer shared by the whole process.
std::atomic<const char*> libraryInPlace{nullptr};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Only `s` is lowered, so the prefix must be given in lower case. The cast matters because
    // tolower is undefined for negative values.
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool tokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

std::string httpRequestProblem(const httpClientRequest& r) {
  if (r.method != "GET" && r.method != "POST") return std::string("unsupported method ").append(r.method);
  bool https = startsWithNoCase(r.url, "https://") && r.url.size() > 8;
  bool http = startsWithNoCase(r.url, "http://") && r.url.size() > 7;
  if (!https && !http) return std::string("not an http or https address: ").append(r.url);
  for (unsigned char c : r.url) {
    // Controls or spaces would be sent raw or cut the request line.
    if (c <= 0x20 || c == 0x7f) return "address with a space or control character";
  }
  for (const auto& [name, value] : r.headers) {
    if (name.empty()) return "empty header name";
    for (unsigned char c : name) {
      if (!tokenChar(c)) return std::string("bad header name ").append(name);
    }
    // A line break in a value would let it start a header of its own.
    for (unsigned char c : value) {
      if (c == '\r' || c == '\n' || c == 0) return std::string("bad value for header ").append(name);
    }
  }
  return {};
}

httpClientResult httpFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead) {
  if (std::string problem = httpRequestProblem(request); !problem.empty()) {
    httpClientResult result;
    // ok stays false and status 0; neither the sink nor the head hook has been called.
    result.error = problem;
    return result;
  }
  return platformFetch(request, sink, onHead);
}

httpClientResult httpFetchText(const httpClientRequest& request, std::string& body) {
  // Cleared before the checks, so a refused request leaves no old text; a transfer that fails
  // midway leaves the pieces received.
  body.clear();
  return httpFetch(request, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
}

// The pointer is stored, not the text, so the text must outlive this object. Nested objects must
// end in reverse order for each to restore the right value.
ScopedHttpLibraryForTests::ScopedHttpLibraryForTests(const char* library) : previous(libraryInPlace.load()) {
  if constexpr (testSeams) {
    seamChanged("ScopedHttpLibraryForTests");
    libraryInPlace = library;
  }
}

ScopedHttpLibraryForTests::~ScopedHttpLibraryForTests() {
  if constexpr (testSeams) {
    libraryInPlace = previous;
    seamRestored("ScopedHttpLibraryForTests");
  }
}

const char* httpLibraryInPlace() { return libraryInPlace.load(); }

}  // namespace plat
