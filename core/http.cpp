/*
 * Looks up headers and query parameters of a request, fills in headers and error text of an
 * answer, and decodes percent escapes. A lookup gives an empty string for a missing name, so a
 * caller cannot tell that from an empty value. Query text is decoded anew on each lookup.
 */
#include "core/http.h"

#include "core/text.h"

namespace core {

std::string httpRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (sameNoCase(k, name)) return v;
  return "";
}

std::string httpRequest::queryValue(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    size_t eq = part.find('=');
    std::string key, value;
    // Pairs are split before decoding, so an escaped %26 or %3D stays inside its key or value. A
    // pair that fails to decode is skipped, and a later one of the same name can still answer.
    if (!percentDecode(part.substr(0, eq), key, true)) continue;
    if (key != name) continue;
    if (eq != std::string_view::npos && !percentDecode(part.substr(eq + 1), value, true)) continue;
    return value;
  }
  return "";
}

void httpResponse::setHeader(std::string name, std::string value) {
  for (auto& h : headers)
    if (h.first == name) {
      h.second = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

void plainError(httpResponse& res, int status, std::string_view message) {
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body = std::string(message) + "\n";
  // bodyText prefers a shared body, which would hide the message set above.
  res.sharedBody.reset();
}

bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Two digits must follow: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, an "A". On failure
      // the output keeps what was decoded so far.
      if (i + 2 >= in.size()) return false;
      int h = hex(in[i + 1]), l = hex(in[i + 2]);
      if (h < 0 || l < 0) return false;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace core
