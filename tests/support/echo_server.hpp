#pragma once
// A bare WebSocket echo server on 127.0.0.1 (a port of the system's choosing): every
// message goes back as it came, as text when it came as text. The benchmarks measure
// /rpc against it. Beast stays inside echo_server.cpp.
#include <cstdint>
#include <memory>

namespace quorl::test {

class EchoServer {
 public:
  // Serves on `threads` threads until destroyed.
  explicit EchoServer(unsigned threads);
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  ~EchoServer();

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorl::test
