#pragma once
// A stream whose first bytes were already read by someone else (the bytes a proxy sent
// right behind its answer head): reads hand them out first, then go to the stream.
#include <string>

#include "net/duplex.hpp"

namespace quorl::proxies {

class PrefixedStream final : public net::Duplex {
 public:
  PrefixedStream(net::DuplexPtr inner, std::string leftover);

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override;
  boost::asio::awaitable<Status> write_all(std::string_view data) override;
  // A peer that already went away ("not connected") counts as done.
  boost::asio::awaitable<Status> shutdown_send() override;
  void close() override;
  // Plain once the bytes read ahead have all been handed out.
  net::TcpStream* plain_reads() override { return position_ < leftover_.size() ? nullptr : inner_->plain_reads(); }
  net::TcpStream* plain_writes() override { return inner_->plain_writes(); }

 private:
  net::DuplexPtr inner_;
  std::string leftover_;
  std::size_t position_ = 0;
};

// `inner` itself when there is nothing left over, else a PrefixedStream over it.
net::DuplexPtr with_leftover(net::DuplexPtr inner, std::string leftover);

}  // namespace quorl::proxies
