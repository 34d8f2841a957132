// The HTTPS client on WinHTTP: the system's proxy settings and certificate store.
// Redirects are followed here rather than inside WinHTTP, so that their number is
// bounded and every hop counts against the one time limit of the exchange.
#include "platform/win32/wide.h"  // windows.h, which winhttp.h needs first

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/httpclient.h"

namespace plat {

namespace {

using steadyClock = std::chrono::steady_clock;

std::string winhttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the time limit ran out";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection broke";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate was refused";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the secure connection failed (certificate refused?)";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the server's certificate is from an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the server's certificate is for another name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is not valid HTTP";
    default: break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buf) LocalFree(buf);
  return text.empty() ? "WinHTTP error " + std::to_string(code) : text + " (" + std::to_string(code) + ")";
}

struct handle {
  HINTERNET h = nullptr;
  handle() = default;
  explicit handle(HINTERNET x) : h(x) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle& operator=(handle&& o) noexcept {
    reset();
    h = o.h;
    o.h = nullptr;
    return *this;
  }
  ~handle() { reset(); }
  void reset() {
    if (h) WinHttpCloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

// The CA certificates of the file a test or demo build names, kept for one exchange.
struct trustedCAs {
  std::vector<PCCERT_CONTEXT> certs;
  HCERTSTORE store = nullptr;
  trustedCAs() = default;
  trustedCAs(const trustedCAs&) = delete;
  trustedCAs& operator=(const trustedCAs&) = delete;
  ~trustedCAs() {
    for (auto c : certs) CertFreeCertificateContext(c);
    if (store) CertCloseStore(store, 0);
  }
};

bool loadCAFile(const std::string& path, trustedCAs& out, std::string& error) {
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    error = "cannot read the CA file " + path + ": " + lastErrorText();
    return false;
  }
  std::string text;
  char buf[16384];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(f);

  out.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!out.store) {
    error = "cannot make a certificate store: " + lastErrorText();
    return false;
  }
  static const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    std::string block = text.substr(at, stop + end.size() - at);
    at = stop + end.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
      continue;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!cert) continue;
    CertAddCertificateContextToStore(out.store, cert, CERT_STORE_ADD_ALWAYS, nullptr);
    out.certs.push_back(cert);
  }
  if (out.certs.empty()) {
    error = "no certificate in the CA file " + path;
    return false;
  }
  return true;
}

// WinHTTP was told to let an unknown CA pass (under Wine it trusts nothing but the
// host's store), so the whole judgement is made here: the server's chain must end
// in one of the named CAs, be otherwise sound (dates, signatures, usage), and the
// certificate must be for the host that was asked for.
bool serverChainsToCA(HINTERNET request, const trustedCAs& cas, const std::wstring& host, std::string& error) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) {
    error = "the server's certificate cannot be read: " + winhttpErrorText(GetLastError());
    return false;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool built = CertGetCertificateChain(nullptr, server, nullptr, cas.store, &para, 0, nullptr, &chain);
  CertFreeCertificateContext(server);
  if (!built || !chain) {
    error = "the server's certificate chain cannot be built: " + lastErrorText();
    return false;
  }
  bool good = false;
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  if (simple && simple->cElement > 0) {
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    for (auto ca : cas.certs) {
      if (CertCompareCertificate(X509_ASN_ENCODING, ca->pCertInfo, root->pCertInfo)) good = true;
    }
    if (!good) error = "the server's certificate is not from the trusted CA";
  } else {
    error = "the server sent no certificate";
  }
  // The root is ours but not in the system store, which is the one fault allowed;
  // revocation cannot be checked for a throwaway CA.
  const DWORD allowed = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                        CERT_TRUST_IS_OFFLINE_REVOCATION;
  DWORD faults = chain->TrustStatus.dwErrorStatus & ~allowed;
  if (good && faults != 0) {
    good = false;
    error = (faults & CERT_TRUST_IS_NOT_TIME_VALID) ? "the server's certificate has expired or is not yet valid"
                                                    : "the server's certificate chain is not valid (status " +
                                                          std::to_string(faults) + ")";
  }
  if (good) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) || status.dwError != 0) {
      good = false;
      DWORD code = status.dwError ? status.dwError : GetLastError();
      error = code == static_cast<DWORD>(CERT_E_CN_NO_MATCH) ? "the server's certificate is for another name"
                                                               : "the server's certificate was refused: " +
                                                                     lastErrorText(code);
    }
  }
  CertFreeCertificateChain(chain);
  return good;
}

struct urlParts {
  bool secure = true;
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring pathAndQuery;
};

bool crackURL(const std::wstring& url, urlParts& out, std::string& error) {
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) {
    error = "not a valid address: " + narrow(url);
    return false;
  }
  if (c.nScheme != INTERNET_SCHEME_HTTPS && c.nScheme != INTERNET_SCHEME_HTTP) {
    error = "not an http or https address: " + narrow(url);
    return false;
  }
  out.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(c.lpszHostName, c.dwHostNameLength);
  out.port = c.nPort;
  out.pathAndQuery.assign(c.lpszUrlPath ? c.lpszUrlPath : L"", c.dwUrlPathLength);
  if (c.lpszExtraInfo) out.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  // A fragment is the reader's business and never goes to the server.
  if (auto hash = out.pathAndQuery.find(L'#'); hash != std::wstring::npos) out.pathAndQuery.resize(hash);
  if (out.pathAndQuery.empty() || out.pathAndQuery[0] != L'/') out.pathAndQuery.insert(0, L"/");
  return true;
}

// Resolves a Location value against the address that answered with it.
std::wstring resolveLocation(const std::wstring& base, const std::wstring& location) {
  auto schemeEnd = base.find(L"://");
  std::wstring scheme = base.substr(0, schemeEnd);
  size_t authorityStart = schemeEnd + 3;
  size_t pathStart = base.find_first_of(L"/?#", authorityStart);
  std::wstring origin = base.substr(0, pathStart);
  if (location.find(L"://") != std::wstring::npos &&
      location.find(L"://") < location.find_first_of(L"/?#"))
    return location;
  if (location.rfind(L"//", 0) == 0) return scheme + L":" + location;
  if (!location.empty() && location[0] == L'/') return origin + location;
  std::wstring path = pathStart == std::wstring::npos ? L"/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of(L"?#"));
  if (!location.empty() && location[0] == L'?') return origin + path + location;
  path = path.substr(0, path.rfind(L'/') + 1);
  if (path.empty()) path = L"/";
  return origin + path + location;
}

std::wstring queryHeader(HINTERNET request, DWORD what, bool& found) {
  DWORD size = 0;
  found = false;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  found = true;
  return value;
}

}  // namespace

httpClientResult platformFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead) {
  httpClientResult result;
  const bool limited = request.timeoutMs > 0;
  const auto deadline = steadyClock::now() + std::chrono::milliseconds(limited ? request.timeoutMs : 0);
  // What is left of the time limit, for each blocking call; 0 means none is left.
  auto remaining = [&]() -> int {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  auto timedOut = [&] {
    result.error = "the time limit of " + std::to_string(request.timeoutMs) + " ms ran out";
    return result;
  };
  // Gives each blocking call what is left of the time limit; false when nothing is.
  auto limitCalls = [&](HINTERNET h) -> bool {
    int left = remaining();
    if (left == 0) return false;
    int t = left < 0 ? -1 : std::max(left, 1);  // -1: no limit
    WinHttpSetTimeouts(h, t, t, t, t);
    // Waiting for the answer's headers has a limit of its own.
    DWORD response = left < 0 ? INFINITE : static_cast<DWORD>(t);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
    return true;
  };
  auto fail = [&](const std::string& what, DWORD code) {
    if (code == ERROR_WINHTTP_TIMEOUT && limited) return timedOut();
    result.error = what + ": " + winhttpErrorText(code);
    return result;
  };

  trustedCAs cas;
  if (!request.caFile.empty() && !loadCAFile(request.caFile, cas, result.error)) return result;

  // The automatic proxy type needs Windows 8.1; where it is refused, the default one.
  handle session(WinHttpOpen(L"QuorviHub", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    session = handle(WinHttpOpen(L"QuorviHub", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("cannot open an HTTP session", GetLastError());

  std::wstring url = widen(request.url);
  std::wstring method = widen(request.method);
  std::string body = request.body;
  std::wstring extraHeaders;
  for (const auto& [name, value] : request.headers) extraHeaders += widen(name) + L": " + widen(value) + L"\r\n";

  handle connection, req;
  bool wasSecure = false;
  for (int hop = 0;; ++hop) {
    urlParts parts;
    if (!crackURL(url, parts, result.error)) return result;
    if (hop > 0 && wasSecure && !parts.secure) {
      result.error = "a redirect from https to plain http was refused";
      return result;
    }
    wasSecure = parts.secure;
    if (remaining() == 0) return timedOut();
    connection = handle(WinHttpConnect(session.h, parts.host.c_str(), parts.port, 0));
    if (!connection) return fail("cannot reach " + narrow(parts.host), GetLastError());
    req = handle(WinHttpOpenRequest(connection.h, method.c_str(), parts.pathAndQuery.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, parts.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return fail("cannot make the request", GetLastError());
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    const bool ownCheck = parts.secure && !cas.certs.empty();
    if (ownCheck) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!WinHttpSetOption(req.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
        return fail("cannot set the certificate check", GetLastError());
      // Wine pools connections across sessions without looking at these flags, so a
      // connection let through here must not be handed to a request that trusts only
      // the system store.
      DWORD noKeepAlive = WINHTTP_DISABLE_KEEP_ALIVE;
      WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noKeepAlive, sizeof noKeepAlive);
    }
    auto setTimeouts = [&]() -> bool { return limitCalls(req.h); };
    if (!extraHeaders.empty() &&
        !WinHttpAddRequestHeaders(req.h, extraHeaders.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail("cannot add the request headers", GetLastError());

    // The headers go out first and the body only after the certificate was judged.
    if (!setTimeouts()) return timedOut();
    if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(body.size()), 0))
      return fail("cannot send the request to " + narrow(parts.host), GetLastError());
    if (ownCheck && !serverChainsToCA(req.h, cas, parts.host, result.error)) return result;
    for (size_t sent = 0; sent < body.size();) {
      if (!setTimeouts()) return timedOut();
      DWORD n = 0;
      DWORD piece = static_cast<DWORD>(std::min<size_t>(body.size() - sent, 1 << 20));
      if (!WinHttpWriteData(req.h, body.data() + sent, piece, &n)) return fail("cannot send the body", GetLastError());
      sent += n;
    }
    if (!setTimeouts()) return timedOut();
    if (!WinHttpReceiveResponse(req.h, nullptr)) return fail("no answer", GetLastError());

    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail("the answer has no status", GetLastError());
    bool hasLocation = false;
    std::wstring location = queryHeader(req.h, WINHTTP_QUERY_LOCATION, hasLocation);
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && hasLocation && !location.empty()) {
      if (hop >= httpMaxRedirects) {
        result.error = "more than " + std::to_string(httpMaxRedirects) + " redirects";
        return result;
      }
      url = resolveLocation(url, location);
      // Browsers and libcurl turn a redirected POST into a GET, except for 307 and 308.
      if (status == 303 || ((status == 301 || status == 302) && method == L"POST")) {
        method = L"GET";
        body.clear();
      }
      continue;
    }

    result.status = static_cast<int>(status);
    // Read as text: the 64-bit number form of this query fails under Wine.
    bool hasLength = false;
    std::wstring lengthText = queryHeader(req.h, WINHTTP_QUERY_CONTENT_LENGTH, hasLength);
    if (hasLength) {
      std::int64_t v = 0;
      bool digits = !lengthText.empty();
      for (wchar_t ch : lengthText) {
        if (ch < L'0' || ch > L'9' || v > (INT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        v = v * 10 + (ch - L'0');
      }
      if (digits) result.announcedLength = v;
    }
    break;
  }

  if (onHead && !onHead(result.status, result.announcedLength)) {
    result.ok = true;
    return result;
  }
  std::vector<char> buf(64 * 1024);
  for (;;) {
    // Asking what is there first keeps each read short: a read for more than has
    // arrived waits for all of it, past the time limit on a slow line.
    if (!limitCalls(req.h)) return timedOut();
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.h, &available)) return fail("the body broke off", GetLastError());
    if (limited && remaining() == 0) return timedOut();
    if (available == 0) break;
    DWORD n = 0;
    if (!WinHttpReadData(req.h, buf.data(), std::min<DWORD>(available, static_cast<DWORD>(buf.size())), &n))
      return fail("the body broke off", GetLastError());
    if (n == 0) break;
    size_t take = n;
    if (request.maxBytes >= 0 && result.received + static_cast<std::int64_t>(n) > request.maxBytes) {
      take = static_cast<size_t>(request.maxBytes - result.received);
      result.truncated = true;
    }
    if (take > 0) {
      if (!sink(std::string_view(buf.data(), take))) {
        result.error = "the receiver stopped the transfer";
        return result;
      }
      result.received += static_cast<std::int64_t>(take);
    }
    // Past the limit nothing more is read; closing the request drops the connection.
    if (result.truncated) break;
  }
  if (!result.truncated && result.announcedLength >= 0 && result.received < result.announcedLength) {
    result.error = "the connection closed after " + std::to_string(result.received) + " of " +
                   std::to_string(result.announcedLength) + " bytes";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace plat
