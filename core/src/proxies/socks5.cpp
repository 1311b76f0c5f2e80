/*
 * Opens a tunnel through a SOCKS5 proxy on a stream that is already connected. The handshake runs
 * in strict turns: greeting and method choice, a login if the proxy picks one, then the CONNECT
 * request and its reply. Each answer is read to its exact length, so that nothing of the target's
 * data is taken and nothing of the proxy's is left behind.
 */
#include "proxies/socks5.hpp"

#include <array>

#include <fmt/format.h>

#include "proxies/io.hpp"

namespace quorl::proxies {

std::string socks5_reply_text(std::uint8_t code) {
  switch (code) {
    case 1: return "Прокси не смог выполнить запрос";
    case 2: return "Прокси запретил это соединение";
    case 3: return "Сеть за прокси недоступна";
    case 4: return "Сервер за прокси недоступен";
    case 5: return "Сервер за прокси отказал в соединении";
    case 6: return "Соединение через прокси не успело";
    case 7: return "Прокси не водит такие соединения";
    case 8: return "Прокси не понял вид адреса";
    default: return "Прокси отказал без объяснения";
  }
}

namespace {

constexpr char kVersion = 5;
constexpr std::uint8_t kNoAuth = 0;
constexpr std::uint8_t kUserPass = 2;
constexpr std::uint8_t kNoAcceptable = 0xFF;

// Where char is signed, a raw 0xFF reads as -1 and would not equal kNoAcceptable.
std::uint8_t byte_at(const char* p) { return static_cast<std::uint8_t>(*p); }

// The RFC 1929 login; the buffer that held the password is wiped.
boost::asio::awaitable<Status> login(net::Duplex& stream, std::string_view username, const Secret& password) {
  // Without a username the password is held back: a proxy that picks the login although it was not
  // offered gets two empty fields, the bytes 01 00 00.
  std::string_view pass = username.empty() ? std::string_view() : password.view();
  // Each length travels in a single byte.
  if (username.size() > 255 || pass.size() > 255) co_return fail("Логин или пароль для прокси длиннее 255 знаков");
  std::string message;
  // Reserved in full so that no append reallocates and leaves a copy of the password where the
  // wipe cannot reach. The 3 covers the version and two length bytes: "ab" with "xyz" makes 8.
  message.reserve(3 + username.size() + pass.size());
  message += '\x01';
  message += static_cast<char>(username.size());
  message += username;
  message += static_cast<char>(pass.size());
  message += pass;
  auto sent = co_await stream.write_all(message);
  // Comes before the result is looked at, so a failed send wipes the buffer too.
  secure_wipe(message);
  if (!sent) co_return sent;
  std::array<char, 2> answer{};
  if (auto got = co_await read_exact(stream, answer); !got) co_return got;
  // Only the status counts; some proxies answer with a version byte of their own.
  if (answer[1] != 0) co_return fail("Прокси не принял логин или пароль");
  co_return Status{};
}

// Builds version, command 1 (CONNECT), a reserved zero, then address type, address and port. For
// example.com and port 443 that is 05 01 00, 03 0B, the 11 letters and 01 BB, 18 bytes in all.
Result<std::string> connect_request(const Target& target, std::uint16_t port) {
  std::string request{kVersion, '\x01', '\x00'};
  switch (target.kind) {
    case Target::Kind::Domain:
      if (target.domain.size() > 255) return fail(fmt::format("Адрес «{}» длиннее, чем позволяет SOCKS5", target.domain));
      request += '\x03';
      request += static_cast<char>(target.domain.size());
      request += target.domain;
      break;
    case Target::Kind::Ipv4:
      request += '\x01';
      request.append(reinterpret_cast<const char*>(target.ip.data()), 4);
      break;
    case Target::Kind::Ipv6:
      request += '\x04';
      request.append(reinterpret_cast<const char*>(target.ip.data()), 16);
      break;
  }
  // High byte first, as network order asks: 8080 goes out as 1F 90.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xFF);
  return request;
}

}  // namespace

boost::asio::awaitable<Result<net::DuplexPtr>> socks5_handshake(net::DuplexPtr stream, std::string username,
                                                                Secret password, Target target, std::uint16_t port) {
  // The second byte counts the methods that follow: no login alone, or no login and
  // username/password.
  std::string greeting = username.empty() ? std::string{kVersion, '\x01', '\x00'}
                                          : std::string{kVersion, '\x02', '\x00', '\x02'};
  if (auto sent = co_await stream->write_all(greeting); !sent) co_return fail(sent.error());
  std::array<char, 2> choice{};
  if (auto got = co_await read_exact(*stream, choice); !got) co_return fail(got.error());
  if (choice[0] != kVersion) co_return fail("Сервер отвечает не по SOCKS5");
  std::uint8_t method = byte_at(&choice[1]);
  if (method == kNoAcceptable) co_return fail("Прокси не принимает такой способ входа");
  if (method == kUserPass) {
    if (auto in = co_await login(*stream, username, password); !in) co_return fail(in.error());
  } else if (method != kNoAuth) {
    co_return fail(fmt::format("Прокси предлагает незнакомый способ входа: {}", method));
  }

  auto request = connect_request(target, port);
  QCO_CHECK(request);
  if (auto sent = co_await stream->write_all(*request); !sent) co_return fail(sent.error());
  // Version, reply code, reserved byte and address type. The length of the rest depends on the
  // type, so it cannot be read in the same go.
  std::array<char, 4> reply{};
  if (auto got = co_await read_exact(*stream, reply); !got) co_return fail(got.error());
  if (reply[1] != 0) co_return fail(socks5_reply_text(byte_at(&reply[1])));
  // Bytes still to come: the address and its two-byte port, so 6 for IPv4 and 18 for IPv6.
  std::size_t bound = 0;
  switch (byte_at(&reply[3])) {
    case 1: bound = 4 + 2; break;
    case 4: bound = 16 + 2; break;
    case 3: {
      char length = 0;
      if (auto got = co_await read_exact(*stream, std::span<char>(&length, 1)); !got) co_return fail(got.error());
      // The cast keeps a length of 200 from turning into -56 where char is signed.
      bound = static_cast<std::uint8_t>(length) + 2u;
      break;
    }
    default:
      co_return fail(fmt::format("Незнакомый вид адреса в ответе SOCKS5: {}", byte_at(&reply[3])));
  }
  // The bound address is not used, but left unread it would pass for the target's first bytes. 257
  // fits the longest case, a 255-byte name and its port.
  std::array<char, 257> skipped{};
  if (auto got = co_await read_exact(*stream, std::span<char>(skipped.data(), bound)); !got) co_return fail(got.error());
  co_return std::move(stream);
}

}  // namespace quorl::proxies
