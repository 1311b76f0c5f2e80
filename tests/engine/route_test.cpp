// The automatic route choice: which of a profile's proxies a host may go through, and in
// what order they are tried.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "engine/dial.hpp"
#include "harness.hpp"
#include "proxies/saved.hpp"
#include "proxies/upstream.hpp"
#include "store/store.hpp"

namespace quorl::engine {
namespace {

using model::ProxyStatus;

model::Proxy proxy(std::string label, ProxyStatus status, std::vector<std::string> tags = {}) {
  model::Proxy p;
  p.id = "id-" + label;
  p.label = std::move(label);
  p.status = status;
  p.tags = std::move(tags);
  return p;
}

TEST(AutoRoute, OrderAndTagsAsATable) {
  // The store hands proxies over by label; the choice keeps that order within a status.
  const std::vector<model::Proxy> profile = {
      proxy("A", ProxyStatus::Dead, {"work"}),     proxy("B", ProxyStatus::Unknown, {"work", "home"}),
      proxy("C", ProxyStatus::Alive, {"Work"}),    proxy("D", ProxyStatus::Alive, {"work"}),
      proxy("E", ProxyStatus::Unknown, {"home"}),  proxy("F", ProxyStatus::Dead),
  };
  struct Case {
    std::string tag;
    std::string labels;  // the chosen order, or the error
  };
  const std::vector<Case> cases = {
      {"", "CDBEAF"},             // every proxy: alive, never checked, dead
      {"work", "DBA"},            // exact and case-sensitive: C's "Work" is another tag
      {"home", "BE"},
      {"Work", "C"},
      {" work", "error: Нет ни одного прокси с тегом « work» для авто-выбора"},  // used as stored
      {"none", "error: Нет ни одного прокси с тегом «none» для авто-выбора"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto chosen = auto_route(profile, c.tag);
    std::string got;
    if (!chosen) {
      got = "error: " + chosen.error().text();
    } else {
      for (const auto& p : *chosen) got += p.label;
    }
    EXPECT_EQ(got, c.labels);
  }
}

TEST(AutoRoute, AnEmptyProfileHasNothingToChoose) {
  auto chosen = auto_route({}, "");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().text(), "Нет ни одного прокси для авто-выбора");
}

// A host's own choice as upstreams, against the store: mode off gives none, a fixed proxy is
// used whatever its status, the automatic choice orders by status then label, and every
// upstream carries its proxy's protocol and login (absent parts as empty texts).
TEST(RouteCandidates, ChoiceByModeAsATable) {
  testing::Harness h;
  auto c = h.signed_in();
  const Scope scope = *c.conn()->scope();
  store::Store& store = h.core().store();
  std::map<std::uint16_t, std::string> letter_of_port;
  std::map<std::string, std::string> id_of;
  auto add = [&](std::string label, model::ProxyProtocol protocol, ProxyStatus status, std::uint16_t port,
                 std::vector<std::string> tags, std::optional<std::string> user, std::optional<std::string> pass) {
    model::ProxyInput in;
    in.label = label;
    in.protocol = protocol;
    in.host = "proxy.example";
    in.port = port;
    in.username = std::move(user);
    if (pass) in.password = Secret(*pass);
    in.tags = std::move(tags);
    auto made = quorl::proxies::SavedProxies(store.database()).create(scope, in, model::ProxySource::Manual, std::nullopt);
    ASSERT_TRUE(made) << made.error().text();
    ASSERT_TRUE(quorl::proxies::SavedProxies(store.database()).set_status(scope, made->id, status));
    letter_of_port[port] = label;
    id_of[label] = made->id;
  };
  using model::ProxyProtocol;
  add("A", ProxyProtocol::Socks5, ProxyStatus::Dead, 1001, {"work"}, "ann", "pw-a");
  add("B", ProxyProtocol::Http, ProxyStatus::Unknown, 1002, {"work"}, std::nullopt, std::nullopt);
  add("C", ProxyProtocol::Socks5, ProxyStatus::Alive, 1003, {"Work"}, "carl", std::nullopt);
  add("D", ProxyProtocol::Http, ProxyStatus::Alive, 1004, {"work"}, std::nullopt, "pw-d");

  // Each upstream as letter, protocol, user and password: "A s ann:pw-a".
  auto describe = [&](const quorl::proxies::Upstream& up) {
    const bool socks = std::holds_alternative<quorl::proxies::Socks5>(up.kind);
    const quorl::proxies::ProxyServer& p = socks ? static_cast<const quorl::proxies::ProxyServer&>(std::get<quorl::proxies::Socks5>(up.kind))
                                        : static_cast<const quorl::proxies::ProxyServer&>(std::get<quorl::proxies::Http>(up.kind));
    return fmt::format("{} {} {}:{}", letter_of_port[p.port], socks ? "s" : "h", p.username, p.password.view());
  };
  struct Case {
    model::ProxyMode mode;
    std::optional<std::string> proxy;  // a label of the table above, or an id that is none
    std::optional<std::string> tag;
    std::string got;
  };
  using model::ProxyMode;
  const std::vector<Case> cases = {
      {ProxyMode::Off, "A", "work", ""},
      {ProxyMode::Fixed, "A", std::nullopt, "A s ann:pw-a"},  // dead, used all the same
      {ProxyMode::Fixed, "B", std::nullopt, "B h :"},
      {ProxyMode::Fixed, std::nullopt, std::nullopt, "error: У хоста включён прокси, но конкретный не выбран"},
      {ProxyMode::Fixed, "gone", std::nullopt, "error: Прокси не найден"},
      {ProxyMode::Auto, std::nullopt, std::nullopt, "C s carl:|D h :pw-d|B h :|A s ann:pw-a"},
      {ProxyMode::Auto, std::nullopt, "", "C s carl:|D h :pw-d|B h :|A s ann:pw-a"},
      {ProxyMode::Auto, "C", "work", "D h :pw-d|B h :|A s ann:pw-a"},
      {ProxyMode::Auto, std::nullopt, "home", "error: Нет ни одного прокси с тегом «home» для авто-выбора"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", model::text(k.mode), k.proxy.value_or("-"), k.tag.value_or("-")));
    model::Host host;
    host.proxyMode = k.mode;
    if (k.proxy) host.proxyId = id_of.contains(*k.proxy) ? id_of[*k.proxy] : *k.proxy;
    host.proxyTag = k.tag;
    auto chosen = route_candidates(store, scope, host);
    std::string got;
    if (!chosen) {
      got = "error: " + chosen.error().text();
    } else {
      for (const auto& up : *chosen) got += (got.empty() ? "" : "|") + describe(*up);
    }
    EXPECT_EQ(got, k.got);
  }
}

}  // namespace
}  // namespace quorl::engine
