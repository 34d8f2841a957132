// The redirect of unclean paths in the Host guard: any request target the HTTP
// parser lets through. A target naming another host is refused; a redirect goes to a path on this server that is clean
// (it is not redirected again), keeps the query, and is a safe header value; a path that is passed on is already clean.
#include <cstdint>
#include <memory>
#include <string>

#include "core/http.h"
#include "fuzzsupport.h"
#include "server/server.h"

namespace {

using namespace core;

const std::string host = "127.0.0.1:47923";

std::shared_ptr<srv::router> makeRouter() {
  auto r = std::make_shared<srv::router>();
  r->add("/alive", [](const httpRequest&, httpResponse& res) { res.status = 204; });
  r->fallback = [](const httpRequest& req, httpResponse& res) {
    res.status = req.path == "/" ? 200 : 404;
    res.body = req.path;
  };
  return r;
}

// The request as the server makes it from its target: path percent-decoded, query raw.
bool requestFor(std::string_view target, httpRequest& req) {
  req = {};
  req.method = "GET";
  req.target = std::string(target);
  req.headers = {{"Host", host}};
  size_t q = target.find('?');
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  req.badTarget = !percentDecode(target.substr(0, q), req.path);
  return !req.badTarget;
}

// The authority that a target in absolute form names ("scheme://host/path"), as
// the Host guard reads it; empty for a target that starts with "/" or has no "://".
std::string_view authorityOf(std::string_view target) {
  size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || target.empty() || target[0] == '/') return {};
  std::string_view rest = target.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool isClean(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.find("//") != std::string::npos) return false;
  for (std::string_view seg : {"/./", "/../"})
    if (path.find(seg) != std::string::npos) return false;
  return !path.ends_with("/.") && !path.ends_with("/..");
}

void checkTarget(std::string_view target) {
  // Only what the parser accepts in a request line: visible ASCII and bytes past 0x7F.
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F) return;
  static auto guarded = srv::guard(makeRouter(), host);
  httpRequest req;
  bool decoded = requestFor(target, req);
  httpResponse res;
  guarded(req, res);
  // Another host named in the target stands for a foreign Host header: refused
  // before the path is looked at, with the guard's plain 403.
  if (std::string_view authority = authorityOf(target); !authority.empty() && authority != host) {
    FUZZ_CHECK(res.status == 403, std::to_string(res.status));
    FUZZ_CHECK(res.body == "forbidden\n", res.body);
    return;
  }
  if (!decoded) {
    FUZZ_CHECK(res.status == 400, std::to_string(res.status));
    return;
  }
  if (res.status != 301) {
    FUZZ_CHECK(isClean(req.path), req.path);
    return;
  }
  std::string location;
  for (auto& [k, v] : res.headers)
    if (k == "Location") location = v;
  // A path on this server: never "//host" or "/\host", which a browser reads as another site.
  FUZZ_CHECK(location.size() >= 1 && location[0] == '/', location);
  FUZZ_CHECK(location.size() < 2 || (location[1] != '/' && location[1] != '\\'), location);
  // No byte that could end the header or the path early; the path part is plain ASCII.
  for (unsigned char c : location) FUZZ_CHECK(c > 0x20 && c != 0x7F, location);
  for (unsigned char c : location.substr(0, location.find('?'))) FUZZ_CHECK(c < 0x7F, location);
  httpRequest next;
  FUZZ_CHECK(requestFor(location, next), location);
  FUZZ_CHECK(next.query == req.query, location);
  FUZZ_CHECK(isClean(next.path), next.path);
  FUZZ_CHECK(srv::cleanPath(next.path) == next.path, next.path);
  httpResponse again;
  guarded(next, again);
  FUZZ_CHECK(again.status != 301, location);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  checkTarget(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
