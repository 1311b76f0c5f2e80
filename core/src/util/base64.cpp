/*
 * Encodes and decodes standard base64 using tables built at compile time. Encoding computes the
 * exact output size first and then writes through a raw pointer, in a fast loop, a three-byte loop
 * and a tail; the padded and unpadded forms share this path. Decoding checks length, padding,
 * alphabet and leftover bits, and the public function wraps any fault in one general error.
 */
#include "util/base64.hpp"

#include <endian.h>

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace quorl::util {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table, indexed by byte: 0 to 63 for alphabet characters, -1 for everything else, "="
// included.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

// The two characters of every 12 bits, in output order: one look-up per two characters.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (int i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}
constexpr auto kPairs = make_pairs();

// Must agree exactly with what encode_to writes, since the string is sized by it. Four bytes give
// 8 characters padded, or 4 + 2 = 6 without padding.
std::size_t encoded_size(std::size_t n, bool pad) {
  const std::size_t rest = n % 3;
  return n / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// Filled through a pointer into room sized beforehand: terminal output passes through here whole.
void encode_to(ByteView in, bool pad, char* o) {
  const std::size_t full = in.size() / 3;
  const std::size_t rest = in.size() - full * 3;
  const std::uint8_t* p = in.data();
  const std::uint8_t* const groups_end = p + full * 3;
  const std::uint8_t* const in_end = p + in.size();
  // Six bytes to eight characters per step, from one eight-byte load while eight bytes remain.
  while (groups_end - p >= 6 && in_end - p >= 8) {
    // The load reads eight bytes but only six are used, hence the separate test against in_end;
    // without it the load could run past the input.
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    // Big-endian order puts the first byte on top, so shifts of 52, 40, 28 and 16 yield the 12-bit
    // groups in text order; the low 16 bits are read again next time.
    v = be64toh(v);
    std::memcpy(o, kPairs[v >> 52 & 4095].data(), 2);
    std::memcpy(o + 2, kPairs[v >> 40 & 4095].data(), 2);
    std::memcpy(o + 4, kPairs[v >> 28 & 4095].data(), 2);
    std::memcpy(o + 6, kPairs[v >> 16 & 4095].data(), 2);
    p += 6;
    o += 8;
  }
  // Takes the whole three-byte groups that the wide loop left.
  for (; p < groups_end; p += 3, o += 4) {
    const std::uint32_t n = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    std::memcpy(o, kPairs[n >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[n & 4095].data(), 2);
  }
  if (rest == 1) {
    // One byte fills two characters, the second with four zero bits at its end: 0x4D gives 19 and
    // 16, "TQ", then "==" if padded.
    const std::uint32_t n = std::uint32_t{p[0]} << 16;
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    if (pad) o[2] = o[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t n = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8;
    o[0] = kAlphabet[n >> 18 & 63];
    o[1] = kAlphabet[n >> 12 & 63];
    o[2] = kAlphabet[n >> 6 & 63];
    if (pad) o[3] = '=';
  }
}

std::string encode(ByteView in, bool pad) {
  std::string out(encoded_size(in.size(), pad), '\0');
  encode_to(in, pad, out.data());
  return out;
}

Result<Bytes> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("длина {} не кратна 4", text.size()));
  std::size_t padding = 0;
  // Counts at most two "=" signs. A third one stays within data_len and is refused in the loop.
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::size_t data_len = text.size() - padding;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    int v = kValues[c];
    if (v < 0) {
      if (c == '=') return fail(fmt::format("знак дополнения \"=\" не в конце, позиция {}", i));
      return fail(fmt::format("недопустимый байт 0x{:02x} на позиции {}", c, i));
    }
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet emitted, which the check after the loop relies on: "QQ=="
      // leaves 0000 and decodes to 0x41, while "QR==" leaves 0001 and is refused.
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, so each text has exactly one decoding.
  if (bits > 0 && acc != 0) return fail(fmt::format("лишние биты в последнем знаке, позиция {}", data_len - 1));
  return out;
}
}  // namespace

std::string encode_base64(ByteView bytes) { return encode(bytes, true); }
void encode_base64_to(ByteView bytes, char* out) { encode_to(bytes, true, out); }
std::string encode_base64_unpadded(ByteView bytes) { return encode(bytes, false); }

Result<Bytes> decode_base64(std::string_view text) {
  auto r = decode_strict(text);
  if (!r) return fail(r.error().wrap("данные не в base64"));
  return r;
}

}  // namespace quorl::util
