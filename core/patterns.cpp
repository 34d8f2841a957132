#include "core/patterns.h"

namespace core {

namespace {
// Anchors mean the whole text and "." never crosses a line end, whatever the input holds.
boost::regex compile(const std::string& pattern) {
  return boost::regex(pattern, boost::regex::perl | boost::regex::no_mod_m | boost::regex::no_mod_s);
}
}  // namespace

const patternSet& patterns() {
  // Compiled on first use, once (a static's initialisation runs once, whatever the
  // threads): a start that serves only the page compiles none of them.
  static const patternSet p{
      .backupDate = compile(R"re(^\d{4}-\d{2}-\d{2}$)re"),
      .badNameChars = compile(std::string(R"re([<>:"/\\|?*\x00-\x1f]+)re")),
      .pageToken = compile(R"re(var TOKEN = "([0-9a-f]+)")re"),
      .pageVersion = compile(R"re(data-version="([0-9.]+)")re"),
      .pageApp = compile(R"re(data-app="([A-Za-z]+)")re"),
      .colour = compile(R"re(^[0-9A-Fa-f]{6}$)re"),
      .pictureURL = compile(R"re(^data:image/(png|jpeg);base64,(.+)$)re"),
      .versionPattern = compile(R"re(([0-9]+(?:\.[0-9]+){1,3}))re"),
      .idPattern = compile(R"re(^[a-z0-9][a-z0-9-]{0,60}$)re"),
      .downloadPattern = compile(R"re(^downloads/([A-Za-z0-9_-]{1,60})\.exe$)re"),
  };
  return p;
}

}  // namespace core
