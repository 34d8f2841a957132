#include "core/frame.h"

#include "core/appinfo.h"

namespace core {

bool tokenMatches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Every byte is compared, so the time taken tells nothing about where they differ.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i)
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
  return diff == 0;
}

httpHandler frame(jsonHandler h) {
  return [h = std::move(h)](const httpRequest& req, httpResponse& res) {
    if (!tokenMatches(req.header("X-Token"), pageToken)) return plainError(res, 403, "forbidden");
    if (req.method != "POST" && req.method != "GET") return plainError(res, 405, "method");
    // A body past the cap was not read to its end; the connection cannot be reused.
    if (req.bodyTooLarge) res.closeAfter = true;
    routeResult r;
    try {
      r = h(req);
    } catch (const std::exception&) {
      // A JSON route answers JSON even when it fails in a way nobody planned for.
      res.status = 500;
      res.setHeader("Content-Type", "application/json; charset=utf-8");
      res.setHeader("Cache-Control", "no-store");
      res.body = encodeJSON(json::object{{"error", internalErrorMessage}}) + "\n";
      return;
    }
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    if (!r) {
      res.status = 400;
      json::object o;
      o["error"] = r.error();
      res.body = encodeJSON(o) + "\n";
      return;
    }
    res.status = 200;
    if (auto* v = std::get_if<json::value>(&*r)) {
      res.body = encodeJSON(*v) + "\n";
    } else if (auto* t = std::get_if<jsonText>(&*r)) {
      // Moved, not copied: a state answer can be tens of MiB.
      t->text += '\n';
      res.body = std::move(t->text);
    } else if (auto* st = std::get_if<jsonStream>(&*r)) {
      // The line end follows the last piece.
      res.stream = std::make_shared<httpResponse::bodyStream>();
      res.stream->length = st->body->length + 1;
      res.stream->next = [inner = st->body, ended = false](std::string& piece) mutable {
        if (ended) return true;
        if (!inner->next(piece)) return false;
        if (piece.empty()) {
          piece.push_back('\n');
          ended = true;
        }
        return true;
      };
    } else {
      res.body = "{\"ok\":true}\n";
    }
  };
}

}  // namespace core
