#pragma once
// A byte stream carried in WebSocket binary frames (RFC 6455, client side only): the
// upgrade handshake on a connected stream, then a Duplex whose writes each go out as one
// masked binary frame and whose reads deliver the payload of every data frame as plain
// bytes. Pings and pongs are swallowed (no pong is sent), a close frame ends the stream,
// nothing is fragmented on sending, and there is no closing handshake.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "util/error.hpp"

namespace quorl::proxies::ws {

// base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), the server's answer to `key`.
std::string accept_key(std::string_view key);

// One client frame: 0x82, the mask bit with the length (7 bits, or 126 and 16 bits, or 127
// and 64 bits, big-endian), the key, and the payload masked with it.
std::string client_frame(std::string_view payload, const std::array<std::uint8_t, 4>& key);

// Sends the upgrade request for `path` with `host` as its Host, reads the answer byte by
// byte (so no frame byte is consumed with it) and checks its status and accept key. Takes
// `inner` over: the result owns it, and a failure closes it.
// Errors: "Путь или Host запроса WebSocket содержит перевод строки или нулевой байт" (nothing
// is sent), "Не удалось получить случайные байты: {}", a write error as it is, "Сервер
// оборвал апгрейд до WebSocket: {}", "Ответ сервера на апгрейд неправдоподобно длинный",
// "Сервер не согласился на WebSocket, ответил «{}»", "Сервер ответил чужим ключом WebSocket".
boost::asio::awaitable<Result<net::DuplexPtr>> upgrade(net::DuplexPtr inner, std::string path, std::string host);

}  // namespace quorl::proxies::ws
