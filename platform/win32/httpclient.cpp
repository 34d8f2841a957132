// The HTTPS client on WinHTTP: the system's proxy settings and certificate store.
// Redirects are followed here rather than inside WinHTTP, so that their number is
// bounded and every hop counts against the one time limit of the exchange.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/httpclient.h"
#include "platform/win32/winhttp.h"

namespace plat {

namespace {

using namespace winhttp;
using steadyClock = std::chrono::steady_clock;

// The one time limit of an exchange: connecting, every redirect and the body count
// against it.
struct timeLimit {
  int timeoutMs = 0;  // <= 0: none
  steadyClock::time_point end;
  bool limited() const { return timeoutMs > 0; }
  // What is left for a blocking call: -1 when there is no limit, 0 when none is left.
  int remaining() const {
    if (!limited()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - steadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  std::string ranOut() const { return "the time limit of " + std::to_string(timeoutMs) + " ms ran out"; }
};

// Step: the deadline, fixed when the exchange starts.
timeLimit startTimeLimit(int timeoutMs) {
  return {timeoutMs, steadyClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0)};
}

// Gives each blocking call on `h` what is left of the time limit; false when nothing is.
bool limitCalls(HINTERNET h, const timeLimit& limit) {
  int left = limit.remaining();
  if (left == 0) return false;
  int t = left < 0 ? -1 : std::max(left, 1);  // -1: no limit
  WinHttpSetTimeouts(h, t, t, t, t);
  // Waiting for the answer's headers has a limit of its own.
  DWORD response = left < 0 ? INFINITE : static_cast<DWORD>(t);
  WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
  return true;
}

// A WinHTTP call that failed, named by what it was for; a call that ran into the
// time limit says so instead.
std::string callFailed(const std::string& what, DWORD code, const timeLimit& limit) {
  if (code == ERROR_WINHTTP_TIMEOUT && limit.limited()) return limit.ranOut();
  return what + ": " + errorText(code);
}

// Step: the session, with the system's proxy settings. The automatic proxy type
// needs Windows 8.1; where it is refused, the default one.
std::expected<handle, std::string> openSession(const timeLimit& limit) {
  handle session(WinHttpOpen(L"QuorviHub", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    session = handle(WinHttpOpen(L"QuorviHub", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::unexpected(callFailed("cannot open an HTTP session", GetLastError(), limit));
  return session;
}

// The caller's headers as WinHTTP takes them: "Name: value" lines.
std::wstring headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::wstring out;
  for (const auto& [name, value] : headers) out += widen(name) + L": " + widen(value) + L"\r\n";
  return out;
}

// One request of the exchange (the first, or one after a redirect) on a connection
// of its own; the request is closed before its connection.
struct hop {
  urlParts parts;
  handle connection, request;
  bool ownCheck = false;  // the certificate is judged here, against the named CAs
};

// Step: the request's options: no redirects inside WinHTTP, and for a request that
// trusts the named CAs only, the certificate check left to checkServerCertificate.
step setRequestOptions(hop& h, const timeLimit& limit) {
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(h.request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  if (!h.ownCheck) return {};
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  if (!WinHttpSetOption(h.request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
    return std::unexpected(callFailed("cannot set the certificate check", GetLastError(), limit));
  // Wine pools connections across sessions without looking at these flags, so a
  // connection let through here must not be handed to a request that trusts only
  // the system store.
  DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(h.request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof noKeepAlive);
  return {};
}

// Step: the connection and the request, with its options and the caller's headers.
std::expected<hop, std::string> openHop(HINTERNET session, urlParts parts, const std::wstring& method,
                                        const std::wstring& headers, const trustedCAs& cas, const timeLimit& limit) {
  hop h;
  h.parts = std::move(parts);
  h.connection = handle(WinHttpConnect(session, h.parts.host.c_str(), h.parts.port, 0));
  if (!h.connection) return std::unexpected(callFailed("cannot reach " + narrow(h.parts.host), GetLastError(), limit));
  h.request = handle(WinHttpOpenRequest(h.connection.h, method.c_str(), h.parts.pathAndQuery.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        h.parts.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!h.request) return std::unexpected(callFailed("cannot make the request", GetLastError(), limit));
  h.ownCheck = h.parts.secure && !cas.certs.empty();
  if (auto r = setRequestOptions(h, limit); !r) return std::unexpected(r.error());
  if (!headers.empty() && !WinHttpAddRequestHeaders(h.request.h, headers.c_str(), static_cast<DWORD>(-1L),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return std::unexpected(callFailed("cannot add the request headers", GetLastError(), limit));
  return h;
}

// Step: the headers go out first, and the body only after the certificate was judged.
step sendRequest(hop& h, const std::string& body, const trustedCAs& cas, const timeLimit& limit) {
  if (!limitCalls(h.request.h, limit)) return std::unexpected(limit.ranOut());
  if (!WinHttpSendRequest(h.request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          static_cast<DWORD>(body.size()), 0))
    return std::unexpected(callFailed("cannot send the request to " + narrow(h.parts.host), GetLastError(), limit));
  if (h.ownCheck) {
    if (auto r = checkServerCertificate(h.request.h, cas, h.parts.host); !r) return r;
  }
  for (size_t sent = 0; sent < body.size();) {
    if (!limitCalls(h.request.h, limit)) return std::unexpected(limit.ranOut());
    DWORD n = 0;
    DWORD piece = static_cast<DWORD>(std::min<size_t>(body.size() - sent, 1 << 20));
    if (!WinHttpWriteData(h.request.h, body.data() + sent, piece, &n))
      return std::unexpected(callFailed("cannot send the body", GetLastError(), limit));
    sent += n;
  }
  return {};
}

// What the head of an answer says.
struct answerHead {
  int status = 0;
  std::optional<std::wstring> location;
  std::int64_t announcedLength = -1;  // -1: none, or not a number
};

// Content-Length read as text: the 64-bit number form of the query fails under Wine.
std::int64_t announcedLength(HINTERNET request) {
  bool found = false;
  std::wstring text = queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH, found);
  if (!found || text.empty()) return -1;
  std::int64_t v = 0;
  for (wchar_t ch : text) {
    if (ch < L'0' || ch > L'9' || v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (ch - L'0');
  }
  return v;
}

// Step: the answer's head: status, Location and announced length.
std::expected<answerHead, std::string> receiveHead(hop& h, const timeLimit& limit) {
  if (!limitCalls(h.request.h, limit)) return std::unexpected(limit.ranOut());
  if (!WinHttpReceiveResponse(h.request.h, nullptr))
    return std::unexpected(callFailed("no answer", GetLastError(), limit));
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(h.request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(callFailed("the answer has no status", GetLastError(), limit));
  answerHead head;
  head.status = static_cast<int>(status);
  bool hasLocation = false;
  std::wstring location = queryHeader(h.request.h, WINHTTP_QUERY_LOCATION, hasLocation);
  if (hasLocation && !location.empty()) head.location = std::move(location);
  head.announcedLength = announcedLength(h.request.h);
  return head;
}

bool isRedirect(const answerHead& head) {
  int s = head.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && head.location.has_value();
}

// What the next hop asks for.
struct hopRequest {
  std::wstring url, method;
  std::string body;
};

// Step: a redirect: the next address, and the method it is asked with; at most
// httpMaxRedirects of them.
step followRedirect(const answerHead& head, int hopsSoFar, hopRequest& next) {
  if (hopsSoFar >= httpMaxRedirects)
    return std::unexpected("more than " + std::to_string(httpMaxRedirects) + " redirects");
  next.url = resolveLocation(next.url, *head.location);
  // Browsers and libcurl turn a redirected POST into a GET, except for 307 and 308.
  if (head.status == 303 || ((head.status == 301 || head.status == 302) && next.method == L"POST")) {
    next.method = L"GET";
    next.body.clear();
  }
  return {};
}

struct finalAnswer {
  hop exchange;
  answerHead head;
};

// Steps: the request, then one more for each redirect, until an answer that is not
// one; a redirect never leads from https to plain http.
std::expected<finalAnswer, std::string> sendFollowingRedirects(HINTERNET session, const httpClientRequest& request,
                                                               const trustedCAs& cas, const timeLimit& limit) {
  hopRequest next{widen(request.url), widen(request.method), request.body};
  const std::wstring headers = headerLines(request.headers);
  bool wasSecure = false;
  for (int hops = 0;; ++hops) {
    auto parts = crackURL(next.url);
    if (!parts) return std::unexpected(parts.error());
    if (hops > 0 && wasSecure && !parts->secure)
      return std::unexpected(std::string("a redirect from https to plain http was refused"));
    wasSecure = parts->secure;
    if (limit.remaining() == 0) return std::unexpected(limit.ranOut());
    auto h = openHop(session, std::move(*parts), next.method, headers, cas, limit);
    if (!h) return std::unexpected(h.error());
    if (auto r = sendRequest(*h, next.body, cas, limit); !r) return std::unexpected(r.error());
    auto head = receiveHead(*h, limit);
    if (!head) return std::unexpected(head.error());
    if (!isRedirect(*head)) return finalAnswer{std::move(*h), std::move(*head)};
    if (auto r = followRedirect(*head, hops, next); !r) return std::unexpected(r.error());
  }
}

// Step: the body, handed to the sink in pieces up to maxBytes.
step readBody(HINTERNET request, const httpClientRequest& asked, const httpSink& sink, httpClientResult& result,
              const timeLimit& limit) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    // Asking what is there first keeps each read short: a read for more than has
    // arrived waits for all of it, past the time limit on a slow line.
    if (!limitCalls(request, limit)) return std::unexpected(limit.ranOut());
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available))
      return std::unexpected(callFailed("the body broke off", GetLastError(), limit));
    if (limit.limited() && limit.remaining() == 0) return std::unexpected(limit.ranOut());
    if (available == 0) break;
    DWORD n = 0;
    if (!WinHttpReadData(request, buf.data(), std::min<DWORD>(available, static_cast<DWORD>(buf.size())), &n))
      return std::unexpected(callFailed("the body broke off", GetLastError(), limit));
    if (n == 0) break;
    size_t take = n;
    if (asked.maxBytes >= 0 && result.received + static_cast<std::int64_t>(n) > asked.maxBytes) {
      take = static_cast<size_t>(asked.maxBytes - result.received);
      result.truncated = true;
    }
    if (take > 0) {
      if (!sink(std::string_view(buf.data(), take))) return std::unexpected("the receiver stopped the transfer");
      result.received += static_cast<std::int64_t>(take);
    }
    // Past the limit nothing more is read; closing the request drops the connection.
    if (result.truncated) return {};
  }
  if (result.announcedLength >= 0 && result.received < result.announcedLength)
    return std::unexpected("the connection closed after " + std::to_string(result.received) + " of " +
                           std::to_string(result.announcedLength) + " bytes");
  return {};
}

}  // namespace

// The exchange as its steps: the time limit, the CA file, the session, the request
// and its redirects, the head, the body. The first step that fails names the failure.
httpClientResult platformFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead) {
  httpClientResult result;
  auto failed = [&](std::string why) {
    result.error = std::move(why);
    return result;
  };
  const timeLimit limit = startTimeLimit(request.timeoutMs);
  trustedCAs cas;
  if (!request.caFile.empty()) {
    if (auto r = loadCAFile(request.caFile, cas); !r) return failed(r.error());
  }
  auto session = openSession(limit);
  if (!session) return failed(session.error());
  auto answer = sendFollowingRedirects(session->h, request, cas, limit);
  if (!answer) return failed(answer.error());
  result.status = answer->head.status;
  result.announcedLength = answer->head.announcedLength;
  if (!onHead || onHead(result.status, result.announcedLength)) {
    if (auto r = readBody(answer->exchange.request.h, request, sink, result, limit); !r) return failed(r.error());
  }
  result.ok = true;
  return result;
}

}  // namespace plat
