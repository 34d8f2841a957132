#include "server/routing.h"

#include <cctype>
#include <vector>

#include "core/activity.h"
#include "core/appinfo.h"
#include "core/text.h"

namespace srv {

using namespace core;

bool splitTarget(std::string_view target, httpRequest& r) {
  // An absolute-form target ("http://host/path") routes by its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  std::string_view rawPath = target.substr(0, q);
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  return percentDecode(rawPath, r.path);
}

namespace {
// The host that an absolute-form target names ("http://host/path"); it stands for
// the Host header, so it must be ours as well. Empty for the usual "/path" form.
std::string_view targetAuthority(std::string_view target) {
  size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || target.empty() || target[0] == '/') return {};
  std::string_view rest = target.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string escapePath(const std::string& p) {
  // A view, not strchr: strchr finds the terminator and so took NUL for allowed.
  static constexpr std::string_view ok = "-._~!$&'()*+,;=:@/";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || ok.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool guardFn::hostIsOurs(const httpRequest& req) const {
  if (address.empty()) return false;
  int hosts = 0;
  bool same = false;
  for (auto& [k, v] : req.headers)
    if (sameNoCase(k, "Host")) {
      ++hosts;
      same = v == address;
    }
  // Two Host headers are refused even when one is right: which one counts would be a guess.
  if (hosts != 1 || !same) return false;
  std::string_view authority = targetAuthority(req.target);
  return authority.empty() || authority == address;
}

bool guardFn::answerHead(const httpRequest& req, httpResponse& res) const {
  // The Host check comes first: a foreign page learns nothing, not even whether its path parsed.
  if (!hostIsOurs(req)) {
    plainError(res, 403, "forbidden");
    return true;
  }
  seen();
  if (req.badTarget) {
    plainError(res, 400, "bad request");
    return true;
  }
  std::string clean = cleanPath(req.path);
  if (clean != req.path) {
    res.status = 301;
    res.setHeader("Location", escapePath(clean) + (req.query.empty() ? "" : "?" + req.query));
    return true;
  }
  // The frame checks the token again; doing it here keeps a caller without it from
  // making the server wait for a body.
  const router::entry* e = r->find(req.path);
  if (e && e->framed && !tokenMatches(req.header("X-Token"), pageToken)) {
    plainError(res, 403, "forbidden");
    return true;
  }
  return false;
}

bool guardFn::readsBody(const httpRequest& req) const {
  const router::entry* e = r->find(req.path);
  return e && e->framed;
}

std::shared_ptr<bodySave> guardFn::follower(const httpRequest& req, std::size_t length) const {
  const router::entry* e = r->find(req.path);
  if (!e || !e->follow) return nullptr;
  try {
    return e->follow(req, length);
  } catch (const std::exception&) {
    // Outside the frame's boundary: a save that cannot be begun leaves the body to be read whole.
    return nullptr;
  }
}

void guardFn::operator()(const httpRequest& req, httpResponse& res) const {
  if (!answerHead(req, res)) r->dispatch(req, res);
}

void router::add(std::string path, httpHandler h, bool framed) {
  routes.push_back({std::move(path), std::move(h), framed});
}

const router::entry* router::find(const std::string& path) const {
  for (auto& e : routes)
    if (e.path == path) return &e;
  return nullptr;
}

void router::dispatch(const httpRequest& req, httpResponse& res) const {
  if (req.badTarget) return plainError(res, 400, "bad request");
  if (const entry* e = find(req.path)) return e->h(req, res);
  if (fallback) fallback(req, res);
}

std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto& s : parts) out += "/" + s;
  if (out.empty()) out = "/";
  if (p.back() == '/' && out != "/") out += '/';
  return out;
}

void route(router& r, const std::string& path, jsonHandler h) { r.add(path, frame(std::move(h)), true); }

void routeFollowing(router& r, const std::string& path, followFn follow, jsonHandler h) {
  route(r, path, std::move(h));
  r.routes.back().follow = std::move(follow);
}

httpHandler guard(std::shared_ptr<router> r, std::string address) { return guardFn{std::move(r), std::move(address)}; }

namespace {
// Our own page sends "same-origin", an address typed or opened from outside
// "none", an older browser nothing. Every other page, also one on another port of
// 127.0.0.1 ("same-site"), is told apart by the browser (even for an <img src>)
// and must not open the maker's site or anything else through us.
bool fromOwnPage(const httpRequest& req) {
  for (auto& [name, value] : req.headers) {
    if (!sameNoCase(name, "sec-fetch-site")) continue;
    if (!sameNoCase(value, "same-origin") && !sameNoCase(value, "none")) return false;
  }
  return true;
}
}  // namespace

httpHandler refuseCrossSite(httpHandler h) {
  return [h = std::move(h)](const httpRequest& req, httpResponse& res) {
    if (!fromOwnPage(req)) return plainError(res, 403, "forbidden: request from another page");
    h(req, res);
  };
}

}  // namespace srv
