#pragma once
// A "direct-tcpip" channel of an open SSH connection as a byte stream: the server connects
// to a host and port of the caller's choosing and the channel carries that connection.
// Port forwards make one per accepted local connection; an exit through an SSH host makes
// one per outbound connection.
//
// The channel lives on the connection's own thread; this object talks to it through two
// bounded queues, so neither side can run ahead of the other by more than a few hundred
// kilobytes: data is taken from the server only while the reader keeps up, and a write
// waits while the server's side has not taken what was written before. Neither ever holds
// up the connection's other channels or its keepalive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "ssh/client.hpp"
#include "util/error.hpp"

namespace quorl::ssh {

// Where the server connects, and for whom (the originator, which the server may log).
struct TcpTarget {
  std::string host;  // passed on as given: the server resolves it
  std::uint16_t port = 0;
  std::string origin_host;  // an IP address as text
  std::uint16_t origin_port = 0;
};

class DirectTcpip final : public net::Duplex {
 public:
  struct Pipe;  // what the caller's side and the connection's thread share

  explicit DirectTcpip(ClientHandle client);
  ~DirectTcpip() override;  // closes the channel
  DirectTcpip(const DirectTcpip&) = delete;
  DirectTcpip& operator=(const DirectTcpip&) = delete;

  // Asks the server to open the channel and waits for its answer: success, the SSH
  // library's text of the refusal, the connection's end, or "канал закрыт" when close()
  // came first. Called once, before any other operation. When the stream is closed while
  // the server has not answered yet, the channel is still closed properly once it answers.
  boost::asio::awaitable<Status> open(TcpTarget target);

  // Duplex. read_some gives 0 once the server sent end-of-file and everything before it has
  // been read; write_all completes once the bytes are queued for the channel (at most
  // 256 KiB wait there); shutdown_send sends end-of-file after what was written. close()
  // may be called from any thread. A cancelled wait (Asio cancellation of the awaiting
  // coroutine, e.g. by a time limit) ends with "операция отменена"; a cancelled write has
  // been queued all the same.
  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override;
  boost::asio::awaitable<Status> write_all(std::string_view data) override;
  boost::asio::awaitable<Status> shutdown_send() override;
  void close() override;

  // Copies between the channel and `fd` (a connected stream socket, taken over: it is
  // closed when the copying ends) on the connection's own thread, which polls the socket
  // beside the session, so no byte changes threads on its way. Called after open() has
  // succeeded, instead of the stream operations. Half-closes pass on as with a relay: the
  // end of either side's sending is handed to the other, and the copying is over once
  // both have ended (success) or either fails (its error). `bytes`, when given, counts
  // every byte handed on either way as it goes. The socket is read only while the
  // channel's window and the session's socket take what was read, and the channel is
  // emptied only as fast as the socket takes its bytes. The server's bytes go to the socket
  // in few large writes: the middle of a stream in full flow may wait up to 25 ms for more
  // of it; a reply's end, or anything shorter than the largest packet, goes at once. A
  // cancelled wait ends with "операция отменена" and the copying goes on until close().
  boost::asio::awaitable<Status> splice(int fd, std::shared_ptr<std::atomic<std::uint64_t>> bytes);

 private:
  ClientHandle client_;
  std::shared_ptr<Pipe> pipe_;
};

// Opens a channel to `target` as a stream (DirectTcpip::open, then the stream).
boost::asio::awaitable<Result<net::DuplexPtr>> open_direct_tcpip(ClientHandle client, TcpTarget target);

}  // namespace quorl::ssh
