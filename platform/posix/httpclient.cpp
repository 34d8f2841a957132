// The HTTPS client on libcurl: the system CA bundle (or the one CA file a test or
// demo build names), proxies from the usual environment variables.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/httpclient.h"

namespace plat {

namespace {

struct transfer {
  CURL* curl = nullptr;
  const httpClientRequest* request = nullptr;
  const httpSink* sink = nullptr;
  const httpHeadHook* onHead = nullptr;
  httpClientResult* result = nullptr;
  bool headDone = false;
  bool skipBody = false;
  bool sinkStopped = false;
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

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<transfer*>(user);
  size_t n = size * count;
  if (!t.headDone) {
    long code = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

httpClientResult platformFetch(const httpClientRequest& request, const httpSink& sink, const httpHeadHook& onHead) {
  httpClientResult result;
  globalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "cannot start a transfer";
    return result;
  }
  transfer t{.curl = curl, .request = &request, .sink = &sink, .onHead = &onHead, .result = &result};

  curl_slist* headers = nullptr;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
    if (strcasecmp(name.c_str(), "Content-Type") == 0) hasContentType = true;
  }
  // curl would add a form content type and "Expect: 100-continue" to a POST on its
  // own; WinHTTP adds neither, and the two builds should send the same request.
  if (request.method == "POST" && !hasContentType) headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");

  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  bool plain = strncasecmp(request.url.c_str(), "http://", 7) == 0;
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plain ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(httpMaxRedirects));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Large pieces: a program download or a big catalog takes far fewer write calls.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "QuorviHub");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.caFile.empty()) {
    // That one file instead of the system store, not beside it.
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  if (request.timeoutMs > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutMs));
  }
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    if (!t.headDone) {  // an empty body never reaches the write callback
      long code = 0;
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      takeHead(t, static_cast<int>(code), length);
    }
    result.ok = true;
  } else if (rc == CURLE_WRITE_ERROR && (result.truncated || t.skipBody)) {
    result.ok = true;
  } else {
    if (!t.headDone && t.lastCode >= 200 && !(t.lastCode >= 300 && t.lastCode < 400 && t.lastHadLocation)) {
      // The final answer's headers came but its body broke off before the first byte.
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      takeHead(t, t.lastCode, length);
    }
    if (t.sinkStopped) {
      result.error = "the receiver stopped the transfer";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      result.error = "the time limit of " + std::to_string(request.timeoutMs) + " ms ran out";
    } else {
      result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace plat
