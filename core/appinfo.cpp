/*
 * Holds the process-wide values and the helpers that fill them. The descriptor's texts are set
 * during static initialisation, while the page token stays empty until initProcessValues runs,
 * which also restarts the idle clock. Tokens and IDs take the same path: random bytes from the
 * platform, then hexLower.
 */
#include "core/appinfo.h"

#include "core/activity.h"
#include "buildinfo.h"
#include "webfiles.h"
#include "platform/msgbox.h"
#include "platform/random.h"

namespace core {

// Designated initialisers must follow the struct's field order. The views left out here stay empty
// until attachResources runs.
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
const std::string browserLog = QUORVI_BROWSER_LOG_TEXT;
std::string pageToken;
std::string listenAddr;

std::string hexLower(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  // High half first: the byte 0x2F gives 2, then f.
  for (size_t i = 0; i < n; ++i) {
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

void messageBox(const std::string& text) { plat::showInfo(appInfo.Title, text); }

void initProcessValues() {
  pageToken = newToken();
  seen();
}

void attachResources() {
  appInfo.Page = web::hubPage;
  appInfo.KitPage = web::kitPage;
  appInfo.Core = {};
  appInfo.Emblem = web::emblemPng;
  appInfo.Logo = web::logoPng;
}

}  // namespace core
