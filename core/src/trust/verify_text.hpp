#pragma once
// Why a server's certificate did not verify, in the person's language: the TLS library
// names the reason by a number (X509_V_ERR_*) and words it in English.
#include <string>

namespace quorl::trust {

// Lower-case, to follow "сертификат сервера не прошёл проверку" in parentheses.
std::string verify_text(long code);

}  // namespace quorl::trust
