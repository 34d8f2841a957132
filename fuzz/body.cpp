// Body decoding: the request body as sent by a page, through the frame and
// readJSON into records of every field kind, and the raw-value rules (first value's
// extent, raw member text, compaction, output form, broken-Unicode repair).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/appinfo.h"
#include "core/frame.h"
#include "core/jsonrules.h"
#include "fuzzsupport.h"

namespace {

using namespace core;

struct inner {
  std::string s;
  bool b = false;
  std::int64_t i = 0;
};
void describe(jsonFields& f, inner& r) { f("s", r.s)("b", r.b)("i", r.i); }

struct record {
  std::string name;
  bool flag = false;
  int small = 0;
  std::uint16_t u16 = 0;
  std::int64_t big = 0;
  std::uint64_t ubig = 0;
  double d = 0;
  std::vector<std::string> list;
  std::map<std::string, int> counts;
  std::optional<inner> opt;
  std::vector<inner> items;
  std::vector<std::vector<inner>> grid;
  rawJSON raw;
  rawJSON data;
  json::value any;
};
void describe(jsonFields& f, record& r) {
  f("name", r.name)("flag", r.flag)("small", r.small)("u16", r.u16)("big", r.big)("ubig", r.ubig)("d", r.d);
  f("list", r.list)("counts", r.counts)("opt", r.opt)("items", r.items)("grid", r.grid)("raw", r.raw)("data", r.data);
  f("any", r.any);
}

bool hasOutputEscapesLeft(std::string_view s) {
  return s.find_first_of("<>&") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

// A whole valid JSON text that means the same as `expected`.
void checkSameValue(std::string_view text, const json::value& expected, const char* what) {
  auto whole = wholeJSONValue(text);
  FUZZ_CHECK(whole.has_value(), std::string(what) + ": " + std::string(text));
  auto again = parseFirstValue(*whole);
  FUZZ_CHECK(again.has_value(), std::string(what) + ": " + std::string(text));
  FUZZ_CHECK(fuzz::sameJSON(*again, expected), std::string(what) + ": " + std::string(text));
}

void checkRawRules(std::string_view body) {
  auto raw = firstValueText(body);
  if (!raw) return;
  // The extent is one whole value, without white space around it.
  auto whole = wholeJSONValue(*raw);
  FUZZ_CHECK(whole && *whole == *raw, *raw);
  auto parsed = parseFirstValue(*raw);
  FUZZ_CHECK(parsed.has_value(), *raw);

  // Compaction keeps the value and leaves no character of the output escapes bare.
  std::string compact = compactJSONText(*raw);
  checkSameValue(compact, *parsed, "compaction");
  FUZZ_CHECK(!hasOutputEscapesLeft(compact), compact);

  std::string encoded = encodeJSON(*parsed);
  checkSameValue(encoded, *parsed, "encoding");
  FUZZ_CHECK(!hasOutputEscapesLeft(encoded), encoded);
  checkSameValue(encodeIndented(*parsed), *parsed, "indented encoding");

  if (parsed->is_object()) {
    // Every member of the object has raw text, and that text is a whole value.
    for (auto& m : parsed->get_object()) {
      auto member = rawMember(*raw, m.key());
      FUZZ_CHECK(member.has_value(), std::string(m.key()));
      auto memberWhole = wholeJSONValue(*member);
      FUZZ_CHECK(memberWhole && *memberWhole == *member, *member);
    }
  }
}

void checkFrame(std::string_view body) {
  httpRequest req;
  req.method = "POST";
  req.path = "/api/x";
  req.target = "/api/x";
  req.headers = {{"X-Token", pageToken}, {"Host", "127.0.0.1:47923"}};
  req.body = std::string(body);
  httpResponse res;
  frame([](const httpRequest& r) -> routeResult {
    record rec;
    if (auto ok = readJSON(r, rec); !ok) return std::unexpected(ok.error());
    if (rec.raw.present) {
      auto whole = wholeJSONValue(rec.raw.text);
      FUZZ_CHECK(whole && *whole == rec.raw.text, rec.raw.text);
    }
    json::object o;
    o["name"] = rec.name;
    o["list"] = json::value_from(rec.list);
    o["any"] = rec.any;
    if (rec.data.present) o["data"] = json::string(rec.data.text);
    return json::value(std::move(o));
  })(req, res);
  FUZZ_CHECK(res.status == 200 || res.status == 400, std::to_string(res.status));
  FUZZ_CHECK(!res.body.empty() && res.body.back() == '\n', res.body);
  auto answer = wholeJSONValue(std::string_view(res.body).substr(0, res.body.size() - 1));
  FUZZ_CHECK(answer.has_value(), res.body);
  FUZZ_CHECK(!hasOutputEscapesLeft(res.body), res.body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::initProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  checkRawRules(body);
  if (auto repaired = repairedUnicode(body)) checkRawRules(*repaired);
  checkFrame(body);
  return 0;
}
