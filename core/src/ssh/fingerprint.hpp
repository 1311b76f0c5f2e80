#pragma once
// Host-key fingerprints in the form people compare with other SSH tools: "SHA256:" and the
// unpadded standard base64 of the SHA-256 digest of the key's wire encoding.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorl::ssh {

// `blob` is the public key's SSH wire encoding.
std::string fingerprint_of_blob(std::string_view blob);

// `line` is one public key in the authorized_keys / .pub form ("type base64 [comment]").
Result<std::string> fingerprint_of_public_line(std::string_view line);

}  // namespace quorl::ssh
