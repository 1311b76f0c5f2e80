#include "proxies/tls.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/error_text.hpp"
#include "proxies/target.hpp"
#include "task/task.hpp"
#include "trust/anchors_store.hpp"
#include "trust/verify_text.hpp"
#include "util/log.hpp"
#include "util/system_text.hpp"

namespace quorl::proxies {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool valid_tls_server_name(std::string_view name) {
  if (Target::ip_literal(name)) return true;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  while (true) {
    auto dot = name.find('.');
    auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    last = label;
    if (dot == name.npos) break;
    name.remove_prefix(dot + 1);
  }
  return last.find_first_not_of("0123456789") != last.npos;
}

namespace {

constexpr const char* kLog = "quorl_core::proxy";

// The stream lives on a strand (its socket's executor), and every step of an operation on
// the TLS state runs there: that is what lets a read and a write be outstanding at once.
// An operation's steps run on the awaiting coroutine's executor, so a caller on the
// stream's strand awaits it in place and any other caller moves it there with task::on.
// The stream is made on the strand its maker runs on, when that is a strand, so a
// coroutine that opens the stream and then uses it makes no move at all.
class TlsStream final : public net::Duplex {
 public:
  TlsStream(Strand strand, ssl::context context, tcp::socket socket)
      : strand_(std::move(strand)), context_(std::move(context)), stream_(std::move(socket), context_) {}

  SSL* native() { return stream_.native_handle(); }

  asio::awaitable<boost::system::error_code> handshake() { return on_strand(do_handshake()); }

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    return on_strand(do_read_some(buffer));
  }

  asio::awaitable<Status> write_all(std::string_view data) override { return on_strand(do_write_all(data)); }

  asio::awaitable<Status> shutdown_send() override { return on_strand(send_close_notify()); }

  void close() override {
    boost::system::error_code ec;
    stream_.lowest_layer().close(ec);
  }

 private:
  template <class T>
  asio::awaitable<T> on_strand(asio::awaitable<T> op) {
    auto here = co_await asio::this_coro::executor;
    if (const Strand* own = here.template target<Strand>(); own && *own == strand_) co_return co_await std::move(op);
    auto moving = task::on(strand_, std::move(op));
    co_return co_await std::move(moving);
  }

  asio::awaitable<boost::system::error_code> do_handshake() {
    auto [ec] = co_await stream_.async_handshake(ssl::stream_base::client, use_tuple);
    co_return ec;
  }

  asio::awaitable<Result<std::size_t>> do_read_some(std::span<char> buffer) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_tuple);
    if (ec == asio::error::eof) co_return std::size_t{0};  // the server's close_notify
    if (ec) co_return fail(net::error_text(ec));
    co_return n;
  }

  asio::awaitable<Status> do_write_all(std::string_view data) {
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(data.data(), data.size()), use_tuple);
    (void)n;
    if (ec) co_return fail(net::error_text(ec));
    co_return Status{};
  }

  // Sends close_notify and completes once it is written, without waiting for the server's:
  // Asio's shutdown would read until the server's close_notify came, stalling the sending
  // direction of a relay for as long as the other direction lives. While the operation
  // takes its first step (which runs inside the initiating call) the server's close_notify
  // is marked as already received, so the TLS library only sends; the mark is taken back
  // before anything else can run on the strand, and reading goes on as before.
  asio::awaitable<Status> send_close_notify() {
    SSL* ssl = native();
    int before = SSL_get_shutdown(ssl);
    if (before & SSL_SENT_SHUTDOWN) co_return Status{};
    struct Wait {
      explicit Wait(const Strand& s) : timer(s, asio::steady_timer::time_point::max()) {}
      asio::steady_timer timer;
      boost::system::error_code ec;
      bool done = false;
    };
    auto wait = std::make_shared<Wait>(strand_);
    SSL_set_shutdown(ssl, before | SSL_RECEIVED_SHUTDOWN);
    stream_.async_shutdown(asio::bind_executor(strand_, [wait](boost::system::error_code ec) {
      wait->ec = ec;
      wait->done = true;
      wait->timer.cancel();
    }));
    SSL_set_shutdown(ssl, (SSL_get_shutdown(ssl) & ~SSL_RECEIVED_SHUTDOWN) | (before & SSL_RECEIVED_SHUTDOWN));
    if (!wait->done) co_await wait->timer.async_wait(use_tuple);
    if (!wait->done) co_return fail(net::error_text(asio::error::make_error_code(asio::error::operation_aborted)));
    if (wait->ec) co_return fail(net::error_text(wait->ec));
    co_return Status{};
  }

  Strand strand_;
  ssl::context context_;
  ssl::stream<tcp::socket> stream_;
};

ssl::context client_context(const trust::Anchors& anchors) {
  ssl::context context(ssl::context::tls_client);
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Only the given anchors: no default paths, no system store.
  SSL_CTX_set1_cert_store(ctx, anchors.store()->store);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return context;
}

std::string failure_reason(boost::system::error_code ec, SSL* ssl) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    QLOG_INFO(kLog, "сертификат не прошёл проверку: {} ({})", X509_verify_cert_error_string(verify), ec.message());
    return fmt::format("сертификат сервера не прошёл проверку ({})", trust::verify_text(verify));
  }
  return net::error_text(ec);
}

}  // namespace

asio::awaitable<Result<net::DuplexPtr>> wrap_tls(std::unique_ptr<net::TcpStream> tcp, std::string server_name,
                                                 trust::Anchors anchors) {
  static std::once_flag init;
  std::call_once(init, [] { OPENSSL_init_ssl(0, nullptr); });
  if (!valid_tls_server_name(server_name))
    co_return fail(fmt::format("«{}» не годится как имя сервера для TLS", server_name));

  // The socket moves under the strand of the new stream.
  int fd = tcp->release_fd();
  tcp.reset();
  if (fd < 0) co_return fail(Error("сокет закрыт").wrap("TLS с сервером не сложился"));
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    int err = errno;
    ::close(fd);
    co_return fail(Error(util::errno_text(err)).wrap("TLS с сервером не сложился"));
  }
  auto here = co_await asio::this_coro::executor;
  const Strand* maker = here.target<Strand>();
  Strand strand = maker ? *maker : asio::make_strand(here);
  tcp::socket socket(strand);
  boost::system::error_code ec;
  socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return fail(Error(net::error_text(ec)).wrap("TLS с сервером не сложился"));
  }

  auto stream = std::make_unique<TlsStream>(strand, client_context(anchors), std::move(socket));
  SSL* ssl = stream->native();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (Target::ip_literal(server_name)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size());
  }
  if (auto failed = co_await stream->handshake(); failed) {
    auto reason = failure_reason(failed, ssl);
    stream->close();
    co_return fail(Error(reason).wrap("TLS с сервером не сложился"));
  }
  co_return std::move(stream);
}

}  // namespace quorl::proxies
