// WinHTTP's error texts, addresses and answer headers.
#include "platform/win32/winhttp.h"

namespace plat::winhttp {

std::string errorText(DWORD code) {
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
  // WinHTTP's own codes have their messages in winhttp.dll, so its table is searched before the
  // system's. Inserts stay unexpanded because no arguments are passed for them.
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

std::expected<urlParts, std::string> crackURL(const std::wstring& url) {
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  // A null pointer with a nonzero length makes WinHttpCrackUrl point into url instead of copying.
  // The parts are therefore not terminated: each is copied by its length, while url is still
  // alive.
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c))
    return std::unexpected("not a valid address: " + narrow(url));
  if (c.nScheme != INTERNET_SCHEME_HTTPS && c.nScheme != INTERNET_SCHEME_HTTP)
    return std::unexpected("not an http or https address: " + narrow(url));
  urlParts out;
  out.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(c.lpszHostName, c.dwHostNameLength);
  out.port = c.nPort;
  out.pathAndQuery.assign(c.lpszUrlPath ? c.lpszUrlPath : L"", c.dwUrlPathLength);
  // The extra info starts at the '?' or '#', so appending it restores the query behind the path.
  if (c.lpszExtraInfo) out.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  // A fragment is the reader's business and never goes to the server.
  if (auto hash = out.pathAndQuery.find(L'#'); hash != std::wstring::npos) out.pathAndQuery.resize(hash);
  if (out.pathAndQuery.empty() || out.pathAndQuery[0] != L'/') out.pathAndQuery.insert(0, L"/");
  return out;
}

// The base must be absolute, since its scheme and origin are cut at "://". The cases run from the
// most complete location to the least: full address, "//host", "/path", "?query", relative path.
std::wstring resolveLocation(const std::wstring& base, const std::wstring& location) {
  auto schemeEnd = base.find(L"://");
  std::wstring scheme = base.substr(0, schemeEnd);
  size_t authorityStart = schemeEnd + 3;
  size_t pathStart = base.find_first_of(L"/?#", authorityStart);
  std::wstring origin = base.substr(0, pathStart);
  if (location.find(L"://") != std::wstring::npos && location.find(L"://") < location.find_first_of(L"/?#"))
    return location;
  // This must precede the single-slash test, which would also match and take the new host for a
  // path.
  if (location.rfind(L"//", 0) == 0) return scheme + L":" + location;
  if (!location.empty() && location[0] == L'/') return origin + location;
  std::wstring path = pathStart == std::wstring::npos ? L"/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of(L"?#"));
  if (!location.empty() && location[0] == L'?') return origin + path + location;
  path = path.substr(0, path.rfind(L'/') + 1);
  // The path is empty when the base's query or fragment directly follows the host.
  if (path.empty()) path = L"/";
  return origin + path + location;
}

std::wstring queryHeader(HINTERNET request, DWORD what, bool& found) {
  DWORD size = 0;
  found = false;
  // This call only asks for the size in bytes, and is expected to fail with
  // ERROR_INSUFFICIENT_BUFFER when the header exists. Other errors, such as an absent header,
  // leave found false.
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  // On success size no longer counts the terminator. For "gzip" the first call reports 10 bytes
  // and the second 8, so the value shrinks from 6 characters to 4.
  value.resize(size / sizeof(wchar_t));
  found = true;
  return value;
}
}  // namespace plat::winhttp
