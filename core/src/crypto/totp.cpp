/*
 * Generates and checks time-based one-time codes. Times become 30-second step numbers,
 * code_for_step turns a key and a step into digits, and code_at and accepted_step build on it.
 * Nothing is remembered between calls: refusing a used code depends on the caller passing back the
 * step accepted earlier.
 */
#include "crypto/totp.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/compare.hpp"
#include "crypto/random.hpp"
#include "util/base32.hpp"
#include "util/percent.hpp"
#include "util/secret.hpp"

namespace quorl::crypto::totp {

namespace {

std::uint64_t step_of(std::int64_t unix_seconds) {
  if (unix_seconds < 0) return 0;  // a clock before the epoch counts as step 0
  // Whole steps: second 59 is in step 1, second 60 in step 2.
  return static_cast<std::uint64_t>(unix_seconds / kPeriod);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

}  // namespace

Result<std::string> secret() {
  std::array<std::uint8_t, 20> bytes{};
  if (auto ok = crypto::fill_random(bytes); !ok) return fail(ok.error().wrap("не набрать случайных чисел"));
  std::string text = util::encode_base32(bytes, false);
  secure_wipe(bytes.data(), bytes.size());
  return text;
}

std::string uri(std::string_view secret, std::string_view account, std::string_view issuer) {
  std::string label = std::string(issuer) + ":" + std::string(account);
  return fmt::format("otpauth://totp/{}?secret={}&issuer={}&algorithm=SHA1&digits={}&period={}",
                     util::percent_encode(label), secret, util::percent_encode(issuer), kDigits, kPeriod);
}

std::string code_for_step(ByteView key, std::uint64_t step) {
  std::array<std::uint8_t, 8> counter{};
  // HOTP wants the counter big-endian: step 258 ends in the bytes 1 and 2, with zeros before them.
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(step & 0xff);
    step >>= 8;
  }
  // HMAC with an empty key still needs a valid pointer.
  static const std::uint8_t kNoKey = 0;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  ::HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), counter.data(), counter.size(),
         mac.data(), &mac_len);
  // The low four bits of the last byte pick an offset from 0 to 15. SHA-1 gives 20 bytes, so the
  // four read from there end at index 18 at most.
  std::size_t offset = mac[mac_len - 1] & 0x0f;
  std::uint32_t number = (std::uint32_t{mac[offset]} & 0x7f) << 24 | std::uint32_t{mac[offset + 1]} << 16 |
                         std::uint32_t{mac[offset + 2]} << 8 | std::uint32_t{mac[offset + 3]};
  secure_wipe(mac.data(), mac.size());
  // Padded to six digits: 5000042 gives "000042".
  return fmt::format("{:06}", number % 1'000'000);
}

Result<std::string> code_at(std::string_view secret, std::int64_t unix_seconds) {
  Bytes key = QTRY(util::decode_base32_lenient(secret));
  std::string code = code_for_step(key, step_of(unix_seconds));
  secure_wipe(key.data(), key.size());
  return code;
}

std::optional<std::uint64_t> accepted_step(std::string_view secret, std::string_view code,
                                           std::chrono::system_clock::time_point now, std::uint64_t after) {
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  // "123 456" leaves six digits and goes on; "12345" stops before the secret is decoded.
  if (digits.size() != static_cast<std::size_t>(kDigits)) return std::nullopt;
  auto key = util::decode_base32_lenient(secret);
  if (!key) return std::nullopt;

  std::uint64_t t = step_of(unix_seconds(now));
  std::optional<std::uint64_t> matched;
  // Earliest step first. At t = 0 the list is 0, 0, 1, since t - 1 would wrap round in the
  // unsigned type.
  for (std::uint64_t step : {t == 0 ? 0 : t - 1, t, t + 1}) {
    // An `after` of 0 bars nothing, so step 0 can still match. With t = 100 and `after` = 100,
    // just 101 is tried.
    if (step <= after && after != 0) continue;
    if (crypto::equal_constant_time(code_for_step(*key, step), digits)) {
      matched = step;
      break;
    }
  }
  // The loop breaks rather than returns, so the decoded key is wiped on a match too.
  secure_wipe(key->data(), key->size());
  return matched;
}

std::uint64_t step_at(std::chrono::system_clock::time_point now) { return step_of(unix_seconds(now)); }

bool check(std::string_view secret, std::string_view code, std::chrono::system_clock::time_point now) {
  // Passes no `after`, so single use is not enforced here.
  return accepted_step(secret, code, now).has_value();
}

bool check(std::string_view secret, std::string_view code) {
  return check(secret, code, std::chrono::system_clock::now());
}

}  // namespace quorl::crypto::totp
