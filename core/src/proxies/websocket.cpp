/*
 * Carries a byte stream inside WebSocket frames over another stream. `upgrade` sends the HTTP
 * request, reads the answer up to its blank line, checks it against `accept_key`, and only then
 * wraps the inner stream in a Stream. From there each write passes through `client_frame`, while
 * reads collect raw bytes in a buffer, let `take_header` parse a frame header and then hand out
 * the payload. The read state persists between calls, so a frame may be spread over many reads.
 */
#include "proxies/websocket.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "proxies/io.hpp"
#include "util/base64.hpp"
#include "util/system_random.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::proxies::ws {

namespace asio = boost::asio;

// EVP_Digest sets `length` to the digest's real size, 20 bytes for SHA-1, so only that part of the
// larger buffer is encoded, giving 28 characters.
std::string accept_key(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  return util::encode_base64(ByteView(digest, length));
}

std::string client_frame(std::string_view payload, const std::array<std::uint8_t, 4>& key) {
  const std::uint64_t n = payload.size();
  std::string frame;
  // The exact size is reserved up front, since the code below writes through a raw pointer. The
  // length choice here must match the branches below: 5 bytes of payload give 2 + 0 + 4 + 5 = 11,
  // and 300 give 2 + 2 + 4 + 300 = 308.
  frame.resize(2 + (n <= 125 ? 0 : n <= 65535 ? 2 : 8) + 4 + n);
  auto* out = reinterpret_cast<std::uint8_t*>(frame.data());
  std::size_t at = 0;
  out[at++] = 0x82;
  if (n <= 125) {
    out[at++] = static_cast<std::uint8_t>(0x80 | n);
  } else if (n <= 65535) {
    // 0xFE is the mask bit with 126, announcing a 16-bit length. For 300 bytes the next two are
    // 0x01 and 0x2C.
    out[at++] = 0xFE;
    out[at++] = static_cast<std::uint8_t>(n >> 8);
    out[at++] = static_cast<std::uint8_t>(n);
  } else {
    out[at++] = 0xFF;
    for (int shift = 56; shift >= 0; shift -= 8) out[at++] = static_cast<std::uint8_t>(n >> shift);
  }
  std::memcpy(out + at, key.data(), 4);
  at += 4;
  const auto* in = reinterpret_cast<const std::uint8_t*>(payload.data());
  // `i & 3` is i modulo 4, so the four key bytes repeat along the payload.
  for (std::uint64_t i = 0; i < n; ++i) out[at + i] = in[i] ^ key[i & 3];
  return frame;
}

namespace {

constexpr std::size_t kInnerRead = 16384;
constexpr std::size_t kAnswerLimit = 8192;

// The reading and writing halves share nothing but the inner stream, which allows one read
// and one write at the same time; so this stream allows the same.
class Stream final : public net::Duplex {
 public:
  explicit Stream(net::DuplexPtr inner) : inner_(std::move(inner)) {}

  // Loops until there is payload to return or the stream ends. Each turn does one thing: skip
  // control payload, deliver data, parse a header, or fetch more bytes. An empty data frame just
  // leads to the next header, because returning 0 would mean the end of the stream.
  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    for (;;) {
      std::size_t buffered = in_.size() - start_;
      if (remaining_ > 0 && buffered > 0) {
        if (skipping_) {
          auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffered));
          start_ += n;
          remaining_ -= n;
          continue;
        }
        // Bounded by the frame, the caller's buffer and what has arrived, so a call may return
        // less than was asked for and never crosses into the next header.
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>({remaining_, buffer.size(), buffered}));
        const char* from = in_.data() + start_;
        if (masked_) {
          // The key position continues from the earlier part of the frame: if the last read took 3
          // bytes, this one starts with key_[3].
          for (std::size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<char>(from[i] ^ key_[(offset_ + i) & 3]);
        } else {
          std::memcpy(buffer.data(), from, n);
        }
        offset_ += n;
        start_ += n;
        remaining_ -= n;
        co_return n;
      }
      if (remaining_ == 0 && buffered >= 2 && take_header(buffered)) {
        if (closed_) co_return std::size_t{0};
        continue;
      }
      // Only a partial header (or nothing) is left: move it to the front and read more.
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
      std::size_t old = in_.size();
      in_.resize(old + kInnerRead);
      auto got = co_await inner_->read_some(std::span<char>(in_.data() + old, kInnerRead));
      // Shrinks the buffer to what really arrived before the error check, so a failed read leaves
      // no filler to be parsed as frames.
      in_.resize(old + (got ? *got : 0));
      QCO_CHECK(got);
      if (*got == 0) co_return std::size_t{0};
    }
  }

  asio::awaitable<Status> write_all(std::string_view data) override {
    std::array<std::uint8_t, 4> key{};
    if (!util::system_random(key)) key = {0, 0, 0, 0};
    // The frame is a temporary, but it lives until the whole co_await expression is done, so the
    // view passed down stays valid through the write.
    co_return co_await inner_->write_all(client_frame(data, key));
  }

  // No close frame: the stream below is shut down directly.
  asio::awaitable<Status> shutdown_send() override { co_return co_await inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 private:
  // Parses the header at the front of the buffer when it is whole. A close frame stays in
  // the buffer, so every later read ends the stream again.
  bool take_header(std::size_t buffered) {
    const auto* h = reinterpret_cast<const std::uint8_t*>(in_.data() + start_);
    std::uint8_t opcode = h[0] & 0x0F;
    bool masked = (h[1] & 0x80) != 0;
    std::uint8_t len7 = h[1] & 0x7F;
    std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    std::size_t size = 2 + extra + (masked ? 4 : 0);
    // Nothing has been changed up to here, so an incomplete header can be parsed again from its
    // first byte once more data comes.
    if (buffered < size) return false;
    if (opcode == 8) {
      closed_ = true;
      return true;
    }
    std::uint64_t length = len7;
    if (extra) {
      length = 0;
      // Big-endian: 0x01 0x2C builds up as 1, then 1 * 256 + 44 = 300.
      for (std::size_t i = 0; i < extra; ++i) length = length << 8 | h[2 + i];
    }
    masked_ = masked;
    if (masked) std::memcpy(key_.data(), h + 2 + extra, 4);
    remaining_ = length;
    offset_ = 0;
    // Ping (9) and pong (10) payloads must still be consumed to find the next header. Other
    // opcodes that get this far, including continuation (0), are delivered as data, so fragments
    // join up by themselves.
    skipping_ = opcode == 9 || opcode == 10;
    start_ += size;
    return true;
  }

  net::DuplexPtr inner_;
  // Reading side.
  std::vector<char> in_;
  // Index of the first unconsumed byte in `in_`. Consuming only advances it; the bytes are erased
  // just before the next inner read.
  std::size_t start_ = 0;
  // Payload bytes of the current frame still to be consumed; at 0 the next byte begins a header.
  std::uint64_t remaining_ = 0;
  // Payload bytes of the current frame already delivered, which gives the position in the key.
  std::uint64_t offset_ = 0;
  std::array<std::uint8_t, 4> key_{};
  bool masked_ = false;
  bool skipping_ = false;
  bool closed_ = false;
};

Error cut_short(const Error& cause) { return cause.wrap("Сервер оборвал апгрейд до WebSocket"); }

}  // namespace

asio::awaitable<Result<net::DuplexPtr>> upgrade(net::DuplexPtr inner, std::string path, std::string host) {
  if (breaks_line(path) || breaks_line(host))
    co_return fail("Путь или Host запроса WebSocket содержит перевод строки или нулевой байт");
  std::array<std::uint8_t, 16> nonce{};
  if (auto drawn = util::system_random(nonce); !drawn)
    co_return fail(drawn.error().wrap("Не удалось получить случайные байты"));
  auto key = util::encode_base64(ByteView(nonce));
  auto request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
      "{}\r\nSec-WebSocket-Version: 13\r\n\r\n",
      path, host, key);
  if (auto sent = co_await inner->write_all(request); !sent) co_return fail(sent.error());

  std::string answer;
  for (;;) {
    char c = 0;
    auto got = co_await inner->read_some(std::span<char>(&c, 1));
    if (!got) co_return fail(cut_short(got.error()));
    if (*got == 0) co_return fail(cut_short(Error(kEarlyEof)));
    answer += c;
    // The ending is tested before the limit, so an answer whose blank line completes at byte 8193
    // still passes, while any other fails there.
    if (answer.size() >= 4 && answer.ends_with("\r\n\r\n")) break;
    if (answer.size() > kAnswerLimit) co_return fail("Ответ сервера на апгрейд неправдоподобно длинный");
  }
  auto text = util::decode_utf8_lossy(answer);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find(" 101") == line.npos)
    co_return fail(fmt::format("Сервер не согласился на WebSocket, ответил «{}»", util::trim(line)));
  // Changes ASCII letters only, leaving the bytes of multi-byte UTF-8 characters as they are.
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return s;
  };
  if (lower(text).find(lower(accept_key(key))) == std::string::npos)
    co_return fail("Сервер ответил чужим ключом WebSocket");
  // The inner stream is given up only here; on each earlier return it is still owned by this
  // coroutine and goes away with it.
  co_return std::make_unique<Stream>(std::move(inner));
}

}  // namespace quorl::proxies::ws
