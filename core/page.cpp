#include "core/page.h"

#include <utility>

#include "core/appinfo.h"
#include "core/base64.h"
#include "core/jsonrules.h"
#include "webfiles.h"

namespace core {

namespace {
using replacement = std::pair<std::string_view, std::string_view>;

// One left-to-right scan; inserted text is never scanned again. The scan is made
// twice, first only to count, so that the page (hundreds of KB, built at start) is
// written into room of its final size: no regrowth, no copy of what was written.
template <class Emit>
bool scan(std::string_view text, const std::vector<replacement>& table, Emit&& emit) {
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find("__", i);
    if (at == std::string_view::npos) break;
    bool matched = false;
    for (auto& [key, value] : table) {
      if (text.compare(at, key.size(), key) == 0) {
        emit(text.substr(i, at - i));
        emit(value);
        i = at + key.size();
        matched = any = true;
        break;
      }
    }
    if (!matched) {
      emit(text.substr(i, at + 1 - i));
      i = at + 1;
    }
  }
  emit(text.substr(std::min(i, text.size())));
  return any;
}

// The text with the table's placeholders replaced, written into `room`; the text
// itself, not copied, when it holds none of them.
std::string_view substitute(std::string_view text, const std::vector<replacement>& table, std::string& room) {
  size_t size = 0;
  if (!scan(text, table, [&](std::string_view piece) { size += piece.size(); })) return text;
  room.resize_and_overwrite(size, [&](char* to, size_t) {
    scan(text, table, [&](std::string_view piece) {
      piece.copy(to, piece.size());
      to += piece.size();
    });
    return size;
  });
  return room;
}
}  // namespace

std::string dataURL(std::string_view png) { return "data:image/png;base64," + base64Encode(png); }

namespace {
// The carried pictures' URLs were made at build time; any other picture's here.
std::string_view pictureURL(std::string_view png, std::string& made) {
  if (png.data() == web::emblemPng.data() && png.size() == web::emblemPng.size()) return web::emblemPngURL;
  if (png.data() == web::logoPng.data() && png.size() == web::logoPng.size()) return web::logoPngURL;
  made = dataURL(png);
  return made;
}
}  // namespace

std::string scriptSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '<') {
      out += "\\u003c";
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string_view signatureFooter() {
  std::string_view s = web::sigHtml;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string fillPage(std::string_view tpl, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts) {
  std::string partsText = "null";
  if (parts) {
    json::array a;
    for (auto& p : *parts) a.emplace_back(p);
    partsText = encodeJSON(a);
  }
  // The carried hub page comes with the carried files already in (the build made the
  // first two steps): they find nothing to do, and the page is copied once, not three times.
  std::string room1, room2;
  std::string_view step1 = substitute(tpl,
                                      {{"__BASEHTML__", web::baseHtml},
                                       {"__BASECSS__", web::baseCss},
                                       {"__BASEJS__", web::baseJs},
                                       {"__CORE__", appInfo.Core}},
                                      room1);
  std::string_view step2 = substitute(step1, {{"__SIG__", signatureFooter()}}, room2);
  std::string emblemMade, logoMade;
  std::string_view emblem = pictureURL(appInfo.Emblem, emblemMade), logo = pictureURL(appInfo.Logo, logoMade);
  std::string dataText = scriptSafe(data ? std::string_view(*data) : std::string_view("null"));
  partsText = scriptSafe(partsText);
  std::string page;
  std::string_view filled = substitute(step2,
                                       {{"__TOKEN__", pageToken},
                                        {"__EMBLEM__", emblem},
                                        {"__LOGO__", logo},
                                        {"__TITLE__", appInfo.Title},
                                        {"__VERSION__", appInfo.Version},
                                        {"__APPID__", appInfo.Name},
                                        {"__DATA__", dataText},
                                        {"__PARTS__", partsText}},
                                       page);
  // Nothing to fill in at all: the text is still the template's (or a step's).
  if (filled.data() != page.data()) page = filled;
  return page;
}

namespace {
void pageHeaders(httpResponse& res) {
  res.status = 200;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.setHeader("Cache-Control", "no-store");
  // Both say the same: no other page may show ours in a frame (clickjacking).
  // X-Frame-Options for older engines, frame-ancestors for current ones.
  res.setHeader("X-Frame-Options", "DENY");
  res.setHeader("Content-Security-Policy", "frame-ancestors 'none'");
}
}  // namespace

void writePage(httpResponse& res, std::string page) {
  pageHeaders(res);
  res.body = std::move(page);
  res.sharedBody.reset();
}

void writePage(httpResponse& res, std::shared_ptr<const std::string> page) {
  pageHeaders(res);
  res.body.clear();
  res.sharedBody = std::move(page);
}

}  // namespace core
