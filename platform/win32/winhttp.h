// Inside platform/win32 only: the WinHTTP pieces that the client's steps build on:
// handles, error texts, addresses and headers, and the trust in a named CA file.
#pragma once
#include "platform/win32/wide.h"  // windows.h, which winhttp.h needs first

#include <wincrypt.h>
#include <winhttp.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace plat::winhttp {

using step = std::expected<void, std::string>;

// A WinHTTP error code as text, with the code: "the connection broke".
std::string errorText(DWORD code);

// The one owner of a WinHTTP handle: closed once, on every path.
struct handle {
  HINTERNET h = nullptr;
  handle() = default;
  explicit handle(HINTERNET x) : h(x) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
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

struct urlParts {
  bool secure = true;
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring pathAndQuery;  // never empty, never with a fragment
};
std::expected<urlParts, std::string> crackURL(const std::wstring& url);
// Resolves a Location value against the address that answered with it.
std::wstring resolveLocation(const std::wstring& base, const std::wstring& location);
// A header of the answer as text; `found` tells an absent one from an empty one.
std::wstring queryHeader(HINTERNET request, DWORD what, bool& found);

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

// Step: the CA certificates of the file that a test or demo build names.
step loadCAFile(const std::string& path, trustedCAs& out);
// Step: the certificate check of a request that trusts the named CAs only.
step checkServerCertificate(HINTERNET request, const trustedCAs& cas, const std::wstring& host);

}  // namespace plat::winhttp
