// The HTTPS client on libcurl: the system CA bundle (or the one CA file a test or
// demo build names), proxies from the usual environment variables.
//
// libcurl is opened on the first transfer rather than linked: linked, it and the
// thirty libraries it needs are mapped before main, which more than doubles the
// time to the first page and the memory at rest, though the site is first read
// after the page is served. The header gives the types; the functions come from
// the library that dlopen finds, checked against the header's declarations.
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/httpclient.h"

namespace plat {

namespace {

constexpr const char* curlLibraryName = "libcurl.so.4";

struct curlApi {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) setopt = nullptr;
  decltype(&::curl_easy_getinfo) getinfo = nullptr;
  decltype(&::curl_easy_perform) perform = nullptr;
  decltype(&::curl_easy_cleanup) cleanup = nullptr;
  decltype(&::curl_easy_strerror) strerror = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

// Each library once opened and initialised, by name (one in the program; tests may
// name another). A failure is not kept, so a later transfer tries again. Never
// closed or replaced, so a transfer may go on using its entry without the lock:
// libcurl and its TLS library expect to stay.
std::mutex curlMu;
std::map<std::string, curlApi, std::less<>> curlLoaded;

template <class F>
bool bind(void* lib, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  if (!out) error = std::string(name) + " is missing from the library";
  return out != nullptr;
}

const curlApi* openCurl(std::string& error) {
  const char* wanted = httpLibraryInPlace();
  if (!wanted) wanted = curlLibraryName;
  std::lock_guard lock(curlMu);
  if (auto it = curlLoaded.find(std::string_view(wanted)); it != curlLoaded.end()) return &it->second;
  void* lib = ::dlopen(wanted, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    error = std::string("cannot load the HTTPS library (") + wanted + "): " + (why ? why : "not found");
    return nullptr;
  }
  curlApi api;
  std::string missing;
  if (!bind(lib, "curl_global_init", api.globalInit, missing) || !bind(lib, "curl_easy_init", api.easyInit, missing) ||
      !bind(lib, "curl_easy_setopt", api.setopt, missing) || !bind(lib, "curl_easy_getinfo", api.getinfo, missing) ||
      !bind(lib, "curl_easy_perform", api.perform, missing) || !bind(lib, "curl_easy_cleanup", api.cleanup, missing) ||
      !bind(lib, "curl_easy_strerror", api.strerror, missing) ||
      !bind(lib, "curl_slist_append", api.slistAppend, missing) ||
      !bind(lib, "curl_slist_free_all", api.slistFreeAll, missing)) {
    error = std::string("cannot use the HTTPS library (") + wanted + "): " + missing;
    return nullptr;
  }
  // Once per process, before any transfer, with no other thread inside libcurl.
  if (CURLcode rc = api.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    error = std::string("cannot start the HTTPS library (") + wanted + "): " + api.strerror(rc);
    return nullptr;
  }
  return &curlLoaded.emplace(wanted, api).first->second;
}

struct transfer {
  const curlApi* api = nullptr;
  CURL* curl = nullptr;
  const httpClientRequest* request = nullptr;
  const httpSink* sink = nullptr;
  const httpHeadHook* onHead = nullptr;
  httpClientResult* result = nullptr;
  bool headDone = false;
  bool skipBody = false;
  bool sinkStopped = false;
  // What the caller's receivers threw: it must not unwind through libcurl's C
  // frames, so the transfer is ended and it is thrown again once curl is done.
  std::exception_ptr failure;
  // What the header lines of the last answer said, to tell a final answer whose
  // body broke off before its first byte from a redirect that could not be followed.
  int lastCode = 0;
  bool lastHadLocation = false;
};

bool startsWithNoCase(const char* s, size_t n, const char* prefix) {
  size_t p = std::strlen(prefix);
  return n >= p && strncasecmp(s, prefix, p) == 0;
}

// Takes the final answer's status and length once, and asks the caller about the body.
void takeHead(transfer& t, int status, curl_off_t length) {
  if (t.headDone) return;
  t.headDone = true;
  t.result->status = status;
  t.result->announcedLength = length >= 0 ? static_cast<std::int64_t>(length) : -1;
  if (*t.onHead && !(*t.onHead)(t.result->status, t.result->announcedLength)) t.skipBody = true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  size_t n = size * count;
  if (startsWithNoCase(data, n, "HTTP/")) {
    t.lastHadLocation = false;
    t.lastCode = 0;
    const char* sp = static_cast<const char*>(std::memchr(data, ' ', n));
    if (sp && static_cast<size_t>(sp - data) + 4 <= n) t.lastCode = std::atoi(std::string(sp + 1, 3).c_str());
  } else if (startsWithNoCase(data, n, "location:")) {
    t.lastHadLocation = true;
  }
  return n;
}

// The body's bytes as they come: the head first, then the sink, up to maxBytes.
size_t takeBody(transfer& t, char* data, size_t n) {
  if (!t.headDone) {
    long code = 0;
    curl_off_t length = -1;
    t.api->getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    t.api->getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    takeHead(t, static_cast<int>(code), length);
  }
  if (t.skipBody) return CURL_WRITEFUNC_ERROR;
  if (n == 0) return 0;
  std::int64_t limit = t.request->maxBytes;
  size_t take = n;
  if (limit >= 0) {
    std::int64_t room = limit - t.result->received;
    if (room < static_cast<std::int64_t>(n)) {
      take = static_cast<size_t>(std::max<std::int64_t>(room, 0));
      t.result->truncated = true;
    }
  }
  if (take > 0) {
    if (!(*t.sink)(std::string_view(data, take))) {
      t.sinkStopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t.result->received += static_cast<std::int64_t>(take);
  }
  // Past the limit nothing more is read: ending the transfer here drops the connection.
  return t.result->truncated ? CURL_WRITEFUNC_ERROR : n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  try {
    return takeBody(t, data, size * count);
  } catch (...) {
    t.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// Step: the request headers. "Name;" is curl's way of sending a header with an
// empty value. curl would add a form content type and "Expect: 100-continue" to a
// POST on its own; WinHTTP adds neither, and the two builds should send the same
// request.
curl_slist* requestHeaders(const curlApi& api, const httpClientRequest& request) {
  curl_slist* headers = nullptr;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = api.slistAppend(headers, line.c_str());
    if (strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
  }
  if (request.method == "POST" && !hasContentType) headers = api.slistAppend(headers, "Content-Type:");
  return api.slistAppend(headers, "Expect:");
}

// Step: the address, and the redirects: at most httpMaxRedirects, never from https
// to plain http (plain http only where the address itself is plain).
void setAddress(const curlApi& api, CURL* curl, const httpClientRequest& request) {
  api.setopt(curl, CURLOPT_URL, request.url.c_str());
  bool plain = strncasecmp(request.url.c_str(), "http://", 7) == 0;
  api.setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
  api.setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
  api.setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(httpMaxRedirects));
}

// Step: the certificate check, never switched off; a named CA file is trusted
// instead of the system store, not beside it.
void setTrust(const curlApi& api, CURL* curl, const httpClientRequest& request) {
  api.setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  api.setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    api.setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    api.setopt(curl, CURLOPT_CAPATH, nullptr);
  }
}

// Step: the one time limit of the exchange, connecting included.
void setTimeLimit(const curlApi& api, CURL* curl, const httpClientRequest& request) {
  if (request.timeoutMs <= 0) return;
  api.setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
  api.setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutMs));
}

// Step: the method and the body sent with a POST.
void setMethod(const curlApi& api, CURL* curl, const httpClientRequest& request) {
  if (request.method != "POST") {
    api.setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  api.setopt(curl, CURLOPT_POST, 1L);
  api.setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  api.setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
}

// Step: the callbacks that take the head and the body.
void setReceivers(const curlApi& api, CURL* curl, transfer& t) {
  api.setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Large pieces: a program download or a big catalog takes far fewer write calls.
  api.setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  api.setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  api.setopt(curl, CURLOPT_HEADERDATA, &t);
  api.setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  api.setopt(curl, CURLOPT_WRITEDATA, &t);
}

// The final answer's head as libcurl saw it.
void takeHeadFromCurl(transfer& t, int status) {
  curl_off_t length = -1;
  t.api->getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  takeHead(t, status, length);
}

// Step: what the transfer's outcome means for the caller.
void finish(transfer& t, CURLcode rc, const char* errorText) {
  httpClientResult& result = *t.result;
  if (rc == CURLE_OK) {
    if (!t.headDone) {  // an empty body never reaches the write callback
      long code = 0;
      t.api->getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
      takeHeadFromCurl(t, static_cast<int>(code));
    }
    result.ok = true;
    return;
  }
  if (rc == CURLE_WRITE_ERROR && (result.truncated || t.skipBody)) {
    result.ok = true;
    return;
  }
  // The final answer's headers came but its body broke off before the first byte.
  if (!t.headDone && t.lastCode >= 200 && !(t.lastCode >= 300 && t.lastCode < 400 && t.lastHadLocation))
    takeHeadFromCurl(t, t.lastCode);
  if (t.sinkStopped) result.error = "the receiver stopped the transfer";
  else if (rc == CURLE_OPERATION_TIMEDOUT)
    result.error = "the time limit of " + std::to_string(t.request->timeoutMs) + " ms ran out";
  else result.error = errorText[0] ? errorText : t.api->strerror(rc);
}

}  // namespace

// The exchange as its steps: the library, the headers, the options (address and
// redirects, trust, time limit, method, receivers), the transfer and its outcome.
httpClientResult platformFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead) {
  httpClientResult result;
  const curlApi* api = openCurl(result.error);
  if (!api) return result;
  CURL* curl = api->easyInit();
  if (!curl) {
    result.error = "cannot start a transfer";
    return result;
  }
  transfer t{.api = api, .curl = curl, .request = &request, .sink = &sink, .onHead = &onHead, .result = &result};
  curl_slist* headers = requestHeaders(*api, request);
  char errorText[CURL_ERROR_SIZE] = {0};
  api->setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  api->setopt(curl, CURLOPT_USERAGENT, "QuorviHub");
  api->setopt(curl, CURLOPT_HTTPHEADER, headers);
  setAddress(*api, curl, request);
  setTrust(*api, curl, request);
  setTimeLimit(*api, curl, request);
  setMethod(*api, curl, request);
  setReceivers(*api, curl, t);
  CURLcode rc = api->perform(curl);
  try {
    finish(t, rc, errorText);  // it may tell the head hook of an answer without a body
  } catch (...) { t.failure = std::current_exception(); }
  api->slistFreeAll(headers);
  api->cleanup(curl);
  if (t.failure) std::rethrow_exception(t.failure);
  return result;
}

}  // namespace plat
