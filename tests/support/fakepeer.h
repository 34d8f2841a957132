// A stranger on a loopback port: reads each request's head (and a body announced by
// Content-Length) and answers with fixed bytes, a long filler, or never.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testserver {

struct peerAnswer {
  bool hang = false;         // never answer; keep the connection open
  std::string head;          // written first: status line, headers, start of the body
  std::uint64_t filler = 0;  // then this many 'x' bytes
  int pauseMs = 0;           // when set, the filler comes 1 KiB at a time with pauses
  std::string tail;          // then these; then the connection is closed
};

// A complete HTTP/1.1 answer with Content-Length.
peerAnswer httpAnswer(int status, const std::string& body);
// An answer whose body holds `before` filler bytes, then `mark`, then filler up to
// `total` bytes in all.
peerAnswer longAnswer(std::uint64_t total, std::uint64_t before, const std::string& mark);

class fakePeer {
 public:
  // port 0: the system picks one. ok() tells whether the port could be taken.
  explicit fakePeer(peerAnswer answer, int port = 0);
  ~fakePeer();
  fakePeer(const fakePeer&) = delete;
  fakePeer& operator=(const fakePeer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Every request received so far: head and body as sent.
  std::vector<std::string> requests() const;
  int connections() const;

  struct state;

 private:
  std::unique_ptr<state> st_;
  std::thread thread_;
  bool ok_ = false;
  int port_ = 0;
};

}  // namespace testserver
