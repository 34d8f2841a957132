// fillPage against a plain reading of its three steps: any template, data and parts
// list (the input split at 0 bytes). Inserted data never closes a script element and
// is never read as a placeholder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/appinfo.h"
#include "core/jsonrules.h"
#include "core/page.h"
#include "fuzzsupport.h"
#include "webfiles.h"

namespace {

using namespace core;
using table = std::vector<std::pair<std::string, std::string>>;

// One left-to-right scan: at each position the first placeholder of the table that
// starts there is replaced, and the scan goes on after it; otherwise one byte is kept.
std::string scan(std::string_view text, const table& t) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool hit = false;
    if (text[i] == '_')
      for (auto& [key, value] : t)
        if (text.substr(i).starts_with(key)) {
          out += value;
          i += key.size();
          hit = true;
          break;
        }
    if (!hit) out += text[i++];
  }
  return out;
}

std::string escaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') out += "\\u003c";
    else if (s.substr(i).starts_with("\xE2\x80\xA8")) out += "\\u2028", i += 2;
    else if (s.substr(i).starts_with("\xE2\x80\xA9")) out += "\\u2029", i += 2;
    else out += s[i];
  }
  return out;
}

std::string expectedPage(std::string_view tpl, const std::optional<std::string>& data,
                         const std::optional<std::vector<std::string>>& parts) {
  std::string partsText = "null";
  if (parts) {
    json::array a;
    for (auto& p : *parts) a.emplace_back(p);
    partsText = encodeJSON(a);
  }
  static const table step1 = {{"__BASEHTML__", std::string(web::baseHtml)},
                              {"__BASECSS__", std::string(web::baseCss)},
                              {"__BASEJS__", std::string(web::baseJs)},
                              {"__CORE__", std::string(appInfo.Core)}};
  static const table step2 = [] {
    std::string sig(web::sigHtml);
    while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
    return table{{"__SIG__", sig}};
  }();
  static const std::string emblem = dataURL(appInfo.Emblem), logo = dataURL(appInfo.Logo);
  std::string s = scan(scan(tpl, step1), step2);
  return scan(s, {{"__TOKEN__", pageToken},
                  {"__EMBLEM__", emblem},
                  {"__LOGO__", logo},
                  {"__TITLE__", appInfo.Title},
                  {"__VERSION__", appInfo.Version},
                  {"__APPID__", appInfo.Name},
                  {"__DATA__", escaped(data ? *data : "null")},
                  {"__PARTS__", escaped(partsText)}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  // Small stand-ins for the two images: encoding 115 kB of PNG on every run would
  // leave the fuzzer little time for the scans, which are what is judged here.
  appInfo.Emblem = "\x89PNG emblem";
  appInfo.Logo = "\x89PNG logo!";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size) {
  // template \0 data \0 parts separated by \1; a first data byte \2 means no data, an empty parts piece no list.
  auto p = fuzz::pieces(bytes, size, 3);
  std::string_view tpl = p[0];
  std::optional<std::string> data;
  if (!(p[1].size() == 1 && p[1][0] == '\2')) data = std::string(p[1]);
  std::optional<std::vector<std::string>> parts;
  if (!p[2].empty()) {
    parts.emplace();
    std::string_view rest = p[2].substr(1);  // a leading byte so that an empty list can be given
    while (!rest.empty()) {
      size_t sep = rest.find('\1');
      parts->emplace_back(rest.substr(0, sep));
      rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    }
  }
  std::string page = fillPage(tpl, data, parts);
  std::string expected = expectedPage(tpl, data, parts);
  FUZZ_CHECK(page == expected, page.size() < 4000 ? page : std::string("(long page)"));
  // What the data and the parts bring in cannot end the script element.
  FUZZ_CHECK(scriptSafe(data ? *data : "null").find('<') == std::string::npos, "");
  return 0;
}
