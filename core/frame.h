// The JSON interface frame: token, method, body cap, and outcomes as JSON.
#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/http.h"
#include "core/jsonrules.h"

namespace core {

// JSON text already in the output form (compact, escaped), sent as it is.
struct jsonText {
  std::string text;
};
// JSON text in the output form that is made piece by piece while it is sent (see
// httpResponse::stream), without the line end that the frame adds.
struct jsonStream {
  std::shared_ptr<httpResponse::bodyStream> body;
};
// A route gives nothing (the ok object), a value, or a failure with a message.
using routeValue = std::variant<std::monostate, json::value, jsonText, jsonStream>;
using routeResult = std::expected<routeValue, std::string>;
using jsonHandler = std::function<routeResult(const httpRequest&)>;
// Registration of a route behind the frame, as handed to the subsystems.
using routeFn = std::function<void(const std::string& path, jsonHandler h)>;

inline const std::string badDataMessage = "המידע שנשלח לא תקין";
// The answer of a JSON route that failed unexpectedly (an exception).
inline const std::string internalErrorMessage = "אירעה שגיאה לא צפויה. נסו שוב.";

// The frame around one handler.
httpHandler frame(jsonHandler h);
// Constant-time comparison of a token with pageToken.
bool tokenMatches(std::string_view given, std::string_view expected);

// Decodes the first JSON value of the body into a record (see jsonFields).
template <class R>
std::expected<void, std::string> readJSON(const httpRequest& req, R& record) {
  if (req.bodyTooLarge || !decodeJSON(req.body, record)) return std::unexpected(badDataMessage);
  return {};
}

}  // namespace core
