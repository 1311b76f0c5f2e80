/*
 * Prints exchange entries for failure messages, loads fixture files and builds the exports that
 * the tests feed to the writers. The printers build on each other: a parsed entry prints its host
 * first, and the host prints its optional fields through opt().
 */
#include "support.hpp"

#include <fstream>
#include <sstream>

namespace quorl::exchange {

// Absence prints as a bare none and a present value in quotes, which keeps an empty string and the
// text "none" apart from it.
std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }
std::string opt(const std::optional<Secret>& s) { return s ? "\"" + std::string(s->view()) + "\"" : "none"; }

}  // namespace quorl::exchange

namespace quorl::model {

void PrintTo(const HostInput& h, std::ostream* os) {
  using exchange::opt;
  *os << "{name \"" << h.name << "\", hostname \"" << h.hostname << "\", port " << h.port << ", username \""
      << h.username << "\", " << model::text(h.protocol) << ", " << model::text(h.authKind) << ", keyPath "
      << opt(h.keyPath) << ", group " << opt(h.group) << ", tags [";
  for (const auto& t : h.tags) *os << "\"" << t << "\" ";
  *os << "], password " << opt(h.password) << ", passphrase " << opt(h.passphrase) << ", forget " << h.forgetSecret
      << ", proxy " << model::text(h.proxyMode) << "}";
}

}  // namespace quorl::model

namespace quorl::exchange {

void PrintTo(const Parsed& p, std::ostream* os) {
  model::PrintTo(p.host, os);
  *os << " has_secret " << p.has_secret;
}

void PrintTo(const Skipped& s, std::ostream* os) { *os << "{\"" << s.name << "\": " << s.reason << "}"; }

namespace testing {

std::string fixture(std::string_view name) {
  // Binary mode keeps CR LF pairs as they are, which comparisons by bytes depend on.
  std::ifstream in(std::string(QUORL_EXCHANGE_FIXTURES) + "/" + std::string(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Export stored(model::Host host, std::optional<model::HostSecrets> secrets) {
  return Export{std::move(host), std::move(secrets)};
}

}  // namespace testing
}  // namespace quorl::exchange
