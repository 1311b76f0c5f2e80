/*
 * Maps OpenSSL's certificate verification codes to short Russian phrases through a single switch,
 * with codes that call for the same explanation sharing a case and the remaining ones shown by
 * number.
 */
#include "trust/verify_text.hpp"

#include <openssl/x509_vfy.h>

#include <fmt/format.h>

namespace quorl::trust {

std::string verify_text(long code) {
  switch (code) {
    // All three mean that the chain could not be followed to a known issuer, so they share one
    // phrase.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "выдан неизвестным удостоверяющим центром";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "самоподписанный сертификат";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "в цепочке самоподписанный сертификат";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "срок действия истёк";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "ещё не действует";
    case X509_V_ERR_HOSTNAME_MISMATCH: return "выдан для другого имени";
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "выдан для другого адреса";
    case X509_V_ERR_CERT_REVOKED: return "отозван";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return "неверная подпись";
    case X509_V_ERR_INVALID_CA: return "выдан не удостоверяющим центром";
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return "нет доверия";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK: return "слишком слабый ключ или подпись";
    // An unlisted code keeps its number in the text. Zero (X509_V_OK) would land here too and read
    // as an error, so call this only after a failed verification.
    default: return fmt::format("ошибка проверки {}", code);
  }
}

}  // namespace quorl::trust
