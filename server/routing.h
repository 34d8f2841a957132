// Inside the server: the Host guard, which the session finds behind the handler and
// runs as soon as a request's headers are in, and how a request target is split.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/bodysave.h"
#include "core/http.h"
#include "server/server.h"

namespace srv {

// The path (percent-decoded) and query of a target, also of an absolute-form one;
// false when the path does not decode.
bool splitTarget(std::string_view target, core::httpRequest& r);

// The Host guard as a record rather than a plain function, so that the server finds
// it behind the handler (std::function::target) and runs its checks as soon as a
// request's headers are in: a request that it refuses never has its body read.
struct guardFn {
  std::shared_ptr<router> r;
  std::string address;

  bool hostIsOurs(const core::httpRequest& req) const;
  // Everything that the headers alone decide: a foreign Host (403), a bad or unclean
  // path (400, 301) and a framed route without the right token (403). True when the
  // answer is made.
  bool answerHead(const core::httpRequest& req, core::httpResponse& res) const;
  // Only routes behind the frame read a body; the others answer without it.
  bool readsBody(const core::httpRequest& req) const;
  // The save that the request's route makes while its body arrives, if it makes one.
  std::shared_ptr<core::bodySave> follower(const core::httpRequest& req, std::size_t length) const;
  void operator()(const core::httpRequest& req, core::httpResponse& res) const;
};

}  // namespace srv
