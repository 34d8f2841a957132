#include "server/probe.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/appinfo.h"
#include "core/patterns.h"

namespace srv {

using namespace core;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto exchangeLimit = std::chrono::seconds(3);
constexpr std::size_t probeBodyLimit = 8388608;  // 8 MiB
// A plain-HTTP exchange with a loopback peer under one deadline: every step fails
// with a timeout once the deadline has passed, so a peer that accepts and never
// answers costs at most the limit.
struct exchange {
  exchange() {
    // Beast reads no more than the buffer's free room at a time (at least 512
    // bytes); room for 64 KiB keeps a long page from taking thousands of reads.
    buffer.reserve(64 * 1024);
  }
  asio::io_context io{1};
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
  std::string hostOf;  // the Host header: the address itself
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + exchangeLimit;

  // The stream's own timer only cuts off an operation that is still waiting when
  // the deadline passes; with data always ready no step ever waits, so the
  // deadline is also checked before every step.
  template <class Start>
  beast::error_code step(Start&& start) {
    if (std::chrono::steady_clock::now() >= deadline) return beast::error::timeout;
    beast::error_code result = asio::error::operation_aborted;
    stream.expires_at(deadline);
    io.restart();
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    io.run();
    return result;
  }

  // Only numeric addresses: the program talks to 127.0.0.1 and nowhere else.
  bool connect(const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(address.substr(0, colon), ec);
    if (ec) return false;
    int port = 0;
    for (char c : address.substr(colon + 1)) {
      if (c < '0' || c > '9' || port > 65535) return false;
      port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return false;
    tcp::endpoint ep(ip, static_cast<unsigned short>(port));
    return !step([&](auto h) { stream.async_connect(ep, h); });
  }

  template <class Request>
  bool send(Request& req) {
    req.set(bhttp::field::host, hostOf);
    req.prepare_payload();
    return !step([&](auto h) { bhttp::async_write(stream, req, h); });
  }

  void close() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
  }
};

// The page at the address, or nothing when any step fails. Reading stops after
// `limit` bytes of the body; a body cut there counts as read.
std::optional<std::string> fetchPage(const std::string& address, std::size_t limit) {
  try {
    exchange x;
    x.hostOf = address;
    if (!x.connect(address)) return std::nullopt;
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/", 11};
    req.set(bhttp::field::connection, "close");
    if (!x.send(req)) return std::nullopt;

    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);  // the cap is ours, and a longer body is no error
    if (x.step([&](auto h) { bhttp::async_read_header(x.stream, x.buffer, parser, h); })) return std::nullopt;

    std::string body;
    std::vector<char> chunk(64 * 1024);
    while (!parser.is_done() && body.size() < limit) {
      std::size_t want = std::min(chunk.size(), limit - body.size());
      parser.get().body().data = chunk.data();
      parser.get().body().size = want;
      auto ec = x.step([&](auto h) { bhttp::async_read(x.stream, x.buffer, parser, h); });
      body.append(chunk.data(), want - parser.get().body().size);
      if (ec && ec != bhttp::error::need_buffer) {
        x.close();
        return std::nullopt;
      }
    }
    x.close();
    return body;
  } catch (const std::exception&) { return std::nullopt; }
}

std::string firstCapture(const boost::regex& re, const std::string& text) {
  boost::smatch m;
  if (!boost::regex_search(text, m, re)) return "";
  return m[1].str();
}

}  // namespace

probeResult running(const std::string& address) {
  probeResult r;
  auto page = fetchPage(address, probeBodyLimit);
  if (!page) return r;
  try {
    const auto& p = patterns();
    if (firstCapture(p.pageApp, *page) != appInfo.Name) return r;
    r.found = true;
    r.version = firstCapture(p.pageVersion, *page);
    r.token = firstCapture(p.pageToken, *page);
  } catch (const std::exception&) { r = {}; }
  return r;
}

void askToQuit(const std::string& address, const std::string& token) {
  try {
    exchange x;
    x.hostOf = address;
    if (!x.connect(address)) return;
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/api/quit", 11};
    req.set("X-Token", token);
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::connection, "close");
    req.body() = "{}";
    if (!x.send(req)) return;
    // Wait for the status line so the request is known to have been taken; the
    // body is not read.
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);
    x.step([&](auto h) { bhttp::async_read_header(x.stream, x.buffer, parser, h); });
    x.close();
  } catch (const std::exception&) {
    // The request is sent or it is not: a peer that went away has nothing to be told.
    return;
  }
}

}  // namespace srv
