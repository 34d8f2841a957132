/*
 * Runs the server inside the test process and talks to it over real loopback connections. The
 * first start() sets up the process values, the listener and the handler, and leaves serving to a
 * detached thread; host() and api() go through start(), so a test may begin with either. call()
 * takes any port, does not start the server, and reports trouble in the reply instead of throwing.
 */
#include "support/testserver.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/appinfo.h"
#include "core/jsonrules.h"
#include "server/server.h"
#include "app/routes.h"

using namespace core;
using namespace srv;

namespace testserver {
namespace {
std::once_flag once;
// Written only inside call_once, so every caller that has returned from it can read the port
// without a lock.
int serverPort = 0;
std::atomic<int> quitCount{0};
}  // namespace

int start() {
  std::call_once(once, [] {
    initProcessValues();
    attachResources();
    auto l = listenLoopback(0);
    // An exception leaves the once flag unset, so the next start() tries again.
    if (!l) throw std::runtime_error("cannot listen: " + l.error());
    serverPort = listenerPort(*l);
    listenAddr = "127.0.0.1:" + std::to_string(serverPort);
    auto h = app::handler([] { ++quitCount; }, listenAddr);
    // The listener and handler are captured by value because the thread outlives this lambda.
    std::thread([l = *l, h] { serve(l, h); }).detach();
  });
  return serverPort;
}

int quitCalls() { return quitCount; }
std::string host() { return "127.0.0.1:" + std::to_string(start()); }

reply call(int port, const std::string& method, const std::string& target, const std::string& body,
           const headerList& headers, const std::string& hostHeader, int timeoutMs) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  reply out;
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    // Set once, so connecting, writing and reading share this one time limit. Beast applies it to
    // asynchronous operations only, hence the handlers and io.run() below.
    stream.expires_after(std::chrono::milliseconds(timeoutMs));
    beast::error_code ec;
    stream.async_connect(
        asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
        [&](beast::error_code e) { ec = e; });
    io.run();
    if (ec) {
      out.failed = true;
      return out;
    }
    // The first run() ended for lack of work and left the context stopped; without a restart the
    // second would return at once.
    io.restart();
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    if (hostHeader == "<auto>") req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    else if (!hostHeader.empty()) req.set(http::field::host, hostHeader);
    // set() replaces a field of the same name, so a Host in headers overrides the one above, and
    // the last of several equal names wins.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Gives an empty POST a Content-Length of 0, while other methods without a body send none.
    if (!body.empty() || method == "POST") req.prepare_payload();
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::async_write(stream, req, [&](beast::error_code e, std::size_t) {
      if (e) {
        ec = e;
        return;
      }
      // Started from the write's handler, so the same run() lasts until the answer is read.
      http::async_read(stream, buf, parser, [&](beast::error_code e2, std::size_t) { ec = e2; });
    });
    io.run();
    // An error after the complete head still yields a reply with the status, the headers and as
    // much of the body as arrived.
    if (ec && !parser.is_header_done()) {
      out.failed = true;
      return out;
    }
    auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    for (auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = std::string(f.value());
    }
  } catch (const std::exception&) { out.failed = true; }
  return out;
}

reply api(const std::string& path, const std::string& body, const std::string& method) {
  int port = start();
  return call(port, method, path, body, {{"X-Token", pageToken}});
}

std::string errorOf(const reply& r) {
  auto v = core::parseFirstValue(r.body);
  // The note carries the body along, so a failed comparison shows what the server really answered.
  if (r.status != 400 || !v || !v->is_object() || !v->get_object().contains("error"))
    return "<no error: " + r.body + ">";
  return std::string(v->get_object().at("error").as_string());
}

std::string pathOf(const reply& r) {
  auto v = core::parseFirstValue(r.body);
  if (r.status != 200 || !v || !v->is_object() || !v->get_object().contains("path")) return "<no path: " + r.body + ">";
  return std::string(v->get_object().at("path").as_string());
}

}  // namespace testserver
