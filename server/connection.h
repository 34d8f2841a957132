// Inside the server: one connection's life, shared by the files that do its jobs:
// reading a request and following its body (reading.cpp), handing it to its handler
// and writing the answer through the event loop (writing.cpp), and the blocking send
// of a body made while it is sent (streamsend.cpp).
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/bodysave.h"
#include "core/http.h"
#include "server/routing.h"
#include "server/tasks.h"

namespace srv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The frame caps request bodies at 40 MiB; the server reads no further than that.
constexpr std::uint64_t maxBody = 41943040;

// The time limits in force (timeLimits, shortened by a test's seam). The idle one
// keeps idle sockets from piling up.
std::chrono::milliseconds headerLimit();
std::chrono::milliseconds writeLimit();
std::chrono::milliseconds idleLimit();

using outBody = bhttp::span_body<const char>;

// An answer on its way out: the record owns the bytes (or shares the stored page),
// the message and the serializer only point at them, so nothing is copied.
struct outgoing {
  explicit outgoing(std::shared_ptr<core::httpResponse> r) : rec(std::move(r)) {}
  std::shared_ptr<core::httpResponse> rec;
  bhttp::response<outBody> msg;
  std::optional<bhttp::serializer<false, outBody>> sr;
  bool triedDirect = false;
  std::string piece;    // of a body made while it is sent, the one on its way
  size_t streamed = 0;  // and how much of it went before
};

class session : public std::enable_shared_from_this<session> {
 public:
  // The socket's executor is a strand of its own: the connection's steps never run on
  // two threads at once, whichever pool threads run them.
  session(tcp::socket socket, std::shared_ptr<core::httpHandler> h, taskPoolPtr pool);

  void start() { readNext(); }

 private:
  // Reading (reading.cpp)
  void readNext();
  void watchIdle(std::chrono::steady_clock::time_point due);
  void readHeader();
  bool parseBuffered();
  void onHeader(beast::error_code ec);
  void takeHead(bhttp::request<bhttp::string_body>& msg);
  void readBody();
  bool readKnownLength();
  void readFollowed(std::shared_ptr<core::bodySave> save, std::shared_ptr<std::string> data, size_t have);

  // Answering (writing.cpp)
  void refuse(int status, std::string_view message);
  void dispatch(bool tooLarge);
  void write(std::shared_ptr<core::httpResponse> r);
  void writeSome(std::shared_ptr<outgoing> out, bool keep);
  void headWritten(std::shared_ptr<outgoing> out, bool keep);
  void writePiece(std::shared_ptr<outgoing> out, bool keep);
  void written(bool keep);
  void close();
  void closeGracefully();
  void drain();

  // The blocking send of a body made while it is sent (streamsend.cpp)
  enum class streamed { sent, broken, notBegun };
  static bool nextPiece(core::httpResponse::bodyStream& st, std::string& piece);
  streamed sendStreamed(outgoing& out);
  bool sendPieces(outgoing& out, std::string pending, std::uintptr_t socket, std::chrono::milliseconds limit);

  beast::tcp_stream stream_;
  // The wait for a kept connection's next request, timed by a timer of its own that is
  // set again only when it rings (see watchIdle).
  asio::steady_timer idle_;
  std::chrono::steady_clock::time_point idleSince_;
  bool waitingIdle_ = false;
  bool idleArmed_ = false;
  beast::flat_buffer buffer_;
  std::array<char, 65536> drainBuf_;
  std::uint64_t drained_ = 0;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<core::httpHandler> handler_;
  const guardFn* guard_;  // the handler's Host guard, when it is one
  taskPoolPtr pool_;
  std::shared_ptr<core::httpRequest> req_;  // the request being read
  beast::error_code bufferedEc_;            // the outcome of parseBuffered
  bool headerTimed_ = false;                // the headers' time limit runs
  bool keepAlive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
};

}  // namespace srv
