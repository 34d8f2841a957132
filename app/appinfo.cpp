/*
 * Defines the descriptor and the per-process values that other files read, and turns random bytes
 * into hex identifiers. Start-up fills them in two steps: initProcessValues draws the token and
 * compiles the patterns, then attachResources points the descriptor at the page and image data.
 * Until that second step the descriptor's views are empty.
 */
#include "app/appinfo.h"

#include "app/server.h"
#include "buildinfo.h"
#include "platform/msgbox.h"
#include "platform/random.h"

namespace web {
extern const std::string_view hubPage, kitPage, emblemPng, logoPng;
}

appDescriptor appInfo{
    .Name = "QuorviHub",
    .SiteID = "quorvi-app",
    .Title = "Velmaro",
    .Version = QUORVI_VERSION_TEXT,
    .Port = 47923,
    .Folder = "Velmaro",
    .Ext = ".quorvi",
};

const std::string siteURL = QUORVI_SITE_URL_TEXT;
const std::string siteCA = QUORVI_SITE_CA_TEXT;
std::string pageToken;

std::string hexLower(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first, so the byte 0x3f becomes "3f"; a small byte keeps its leading zero, which
    // fixes the length at two characters per byte.
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

std::string newToken() {
  unsigned char b[24];
  plat::randomBytes(b, sizeof b);
  return hexLower(b, sizeof b);
}

std::string newID() {
  unsigned char b[10];
  plat::randomBytes(b, sizeof b);
  return hexLower(b, sizeof b);
}

namespace {
// Anchors mean the whole text and "." never crosses a line end, whatever the input holds.
boost::regex compile(const std::string& pattern) {
  return boost::regex(pattern, boost::regex::perl | boost::regex::no_mod_m | boost::regex::no_mod_s);
}
}  // namespace

const patternSet& patterns() {
  // Compiled on first use; initProcessValues makes that happen before serving.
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

void messageBox(const std::string& text) { plat::showInfo(appInfo.Title, text); }

void initProcessValues() {
  pageToken = newToken();
  seen();
  (void)patterns();
}

void attachResources() {
  // Copies only a pointer and a length; the bytes stay where web keeps them.
  appInfo.Page = web::hubPage;
  appInfo.KitPage = web::kitPage;
  appInfo.Core = {};
  appInfo.Emblem = web::emblemPng;
  appInfo.Logo = web::logoPng;
}
