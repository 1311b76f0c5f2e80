/*
 * Both functions end in the same hash: a key line is cut down to its base64 field and decoded to
 * the blob that is fingerprinted.
 */
#include "ssh/fingerprint.hpp"

#include <openssl/sha.h>

#include "util/base64.hpp"

namespace quorl::ssh {

std::string fingerprint_of_blob(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  return "SHA256:" + util::encode_base64_unpadded(ByteView(digest, sizeof digest));
}

Result<std::string> fingerprint_of_public_line(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return fail("в строке нет ключа");
  auto rest = line.substr(space + 1);
  // When no comment or line end follows, `end` is npos and substr takes the rest.
  auto end = rest.find_first_of(" \r\n");
  auto b64 = rest.substr(0, end);
  auto blob = util::decode_base64(b64);
  if (!blob) return fail(blob.error());
  return fingerprint_of_blob(as_text(*blob));
}

}  // namespace quorl::ssh
