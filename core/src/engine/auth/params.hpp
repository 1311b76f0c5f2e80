#pragma once
// Parameters of signing a front-end connection in. Texts are taken exactly as sent,
// without trimming.
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::auth {

// auth.resume
struct TokenParam {
  Secret token;
  friend bool operator==(const TokenParam&, const TokenParam&) = default;
};

// auth.login, auth.bootstrap (named "Credentials" in error texts). `code` is the one-time
// code that auth.login asks for once the account's second factor is confirmed; `word` the
// registration word that auth.bootstrap asks for on a core without a token.
struct Credentials {
  std::string username;
  Secret password;
  std::optional<Secret> code;
  std::optional<Secret> word;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

const records::RecordSpec<TokenParam>& record_spec(std::type_identity<TokenParam>);
const records::RecordSpec<Credentials>& record_spec(std::type_identity<Credentials>);

}  // namespace quorl::engine::auth
