// The real server in the test process, on a port the system picks, and a small
// plain-HTTP client that talks to it (or to any 127.0.0.1 address).
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

struct reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  bool failed = false;                         // no answer at all
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
  }
};

// Starts the guarded handler with every route once per process and returns its port.
// The quit function only counts its calls.
int start();
int quitCalls();
// "127.0.0.1:<port>" of the test server.
std::string host();

using headerList = std::vector<std::pair<std::string, std::string>>;
// One request on a fresh connection. `hostHeader` empty: none is sent.
reply call(int port, const std::string& method, const std::string& target, const std::string& body = "",
           const headerList& headers = {}, const std::string& hostHeader = "<auto>", int timeoutMs = 15000);
// A call of the JSON interface of the test server, with the right Host and token.
reply api(const std::string& path, const std::string& body = "", const std::string& method = "POST");

// The "error" text of a refused JSON call (status 400), or a note with the body.
std::string errorOf(const reply& r);
// The "path" of a successful JSON call, or a note with the body.
std::string pathOf(const reply& r);

}  // namespace testserver
