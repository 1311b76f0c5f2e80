// Host inputs made from stored hosts, devices and cloud servers, and the host list of a
// vault push.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/host_input.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

using model::AuthKind;
using model::Host;
using model::HostInput;
using model::HostSecrets;
using model::OriginKind;
using model::ProxyMode;
using testing::secret;

// Only what describes the connection is carried over. The id, both timestamps and the origin of
// the stored host have no place in the input, and the secrets come from the second argument,
// password first and passphrase second.
TEST(HostInputs, StoredHostWithItsSecrets) {
  const Host key{.id = "k", .name = "n", .hostname = "h", .port = 2200, .username = "u", .authKind = AuthKind::Key,
                 .keyPath = "/k", .group = "g", .tags = {"a"}, .createdAt = "c", .updatedAt = "u",
                 .origin = OriginKind::Synced, .proxyMode = ProxyMode::Fixed, .proxyId = "p"};
  EXPECT_EQ(host_to_input(key, HostSecrets{std::nullopt, secret("pp")}),
            (HostInput{.name = "n", .hostname = "h", .port = 2200, .username = "u", .authKind = AuthKind::Key,
                       .keyPath = "/k", .group = "g", .tags = {"a"}, .passphrase = secret("pp"),
                       .proxyMode = ProxyMode::Fixed, .proxyId = "p"}));
  const Host agent{.name = "a", .hostname = "h", .port = 22, .username = "u", .authKind = AuthKind::Agent};
  // Absent secrets must stay absent and not turn into empty strings, since an empty password is a
  // value of its own.
  const HostInput in = host_to_input(agent, HostSecrets{});
  EXPECT_FALSE(in.password);
  EXPECT_FALSE(in.passphrase);
  EXPECT_EQ(in.authKind, AuthKind::Agent);
}

// A device's id serves as its hostname, and an empty user name falls back to root. For a cloud
// server the password decides the login: with "root-pw" it is Password, with nullopt it is Agent.
TEST(HostInputs, DevicesAndCloudServers) {
  EXPECT_EQ(peer_host_input("laptop", "dev-1", ""),
            (HostInput{.name = "laptop", .hostname = "dev-1", .port = 22, .username = "root",
                       .authKind = AuthKind::Password}));
  EXPECT_EQ(peer_host_input("laptop", "dev-1", "ann").username, "ann");
  EXPECT_EQ(origin_host_input("vm", "1.2.3.4", "proj", std::nullopt),
            (HostInput{.name = "vm", .hostname = "1.2.3.4", .port = 22, .username = "root",
                       .authKind = AuthKind::Agent, .group = "proj"}));
  EXPECT_EQ(origin_host_input("vm", "1.2.3.4", std::nullopt, "root-pw"),
            (HostInput{.name = "vm", .hostname = "1.2.3.4", .port = 22, .username = "root",
                       .authKind = AuthKind::Password, .password = secret("root-pw")}));
}

// Hosts 1 and 3 are kept for their origins, Manual and Synced; hosts 2 and 4 are dropped. Id and
// timestamps travel beside the input here, because the input itself has no fields for them.
TEST(HostInputs, AVaultPushCarriesManualAndSyncedHostsOnly) {
  const std::vector<Host> hosts{
      {.id = "1", .name = "a", .createdAt = "c1", .updatedAt = "u1", .origin = OriginKind::Manual},
      {.id = "2", .name = "b", .origin = OriginKind::Timeweb},
      {.id = "3", .name = "c", .createdAt = "c3", .updatedAt = "u3", .origin = OriginKind::Synced},
      {.id = "4", .name = "d", .origin = OriginKind::Peer},
  };
  // Records each id the callback is asked for. It shows that secrets are fetched only for the
  // hosts that are kept, in list order, so a dropped host's secrets are not even opened.
  std::vector<std::string> asked;
  auto r = collect_synced_hosts(hosts, [&](const std::string& id) -> Result<HostSecrets> {
    asked.push_back(id);
    return HostSecrets{secret("pw-" + id), std::nullopt};
  });
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "1");
  EXPECT_EQ((*r)[0].createdAt, "c1");
  EXPECT_EQ((*r)[0].updatedAt, "u1");
  EXPECT_EQ((*r)[0].host.password, secret("pw-1"));
  EXPECT_EQ((*r)[1].id, "3");
  EXPECT_EQ(asked, (std::vector<std::string>{"1", "3"}));

  // One secret that cannot be read fails the whole collection with that same error. Host 1 has
  // already succeeded by then, but no partial list is returned.
  auto failed = collect_synced_hosts(hosts, [](const std::string& id) -> Result<HostSecrets> {
    if (id == "3") return fail("секрет не открывается");
    return HostSecrets{};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "секрет не открывается");
}

}  // namespace
}  // namespace quorl::exchange
