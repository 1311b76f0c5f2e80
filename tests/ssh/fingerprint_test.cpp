/*
 * Checks two text helpers: the fingerprint computed from a public key line, compared with
 * ssh-keygen's answer for the same key, and the label describing how a host logs in.
 */
#include <gtest/gtest.h>

#include "fixtures/ssh_peers.hpp"
#include "fixtures/temp_dir.hpp"
#include "ssh/client.hpp"
#include "ssh/fingerprint.hpp"

namespace quorl::ssh {
namespace {

TEST(Fingerprint, EqualsSshKeygenForEveryKeyType) {
  fixtures::TempDir dir;
  for (std::string type : {"ed25519", "rsa", "ecdsa"}) {
    auto key = fixtures::make_key(dir.path(), "k_" + type, type);
    ASSERT_TRUE(key) << key.error().text();
    auto want = fixtures::keygen_fingerprint(key->public_path);
    ASSERT_TRUE(want) << want.error().text();
    auto got = fingerprint_of_public_line(key->public_line);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, *want) << type;
    // "SHA256:" takes 7 characters and a 32-byte hash in unpadded base64 takes 43, giving 50
    // whatever the key type.
    EXPECT_EQ(got->size(), 50u);
  }
}

TEST(AuthLabel, NamesTheMethod) {
  auto host = [](model::AuthKind kind, std::optional<std::string> path) {
    model::Host h;
    h.authKind = kind;
    h.keyPath = std::move(path);
    return h;
  };
  EXPECT_EQ(auth_label(host(model::AuthKind::Password, {})), "по паролю");
  EXPECT_EQ(auth_label(host(model::AuthKind::Key, "/k/id")), "по ключу /k/id");
  // An empty path still counts as a path and leaves the trailing space; only an absent one drops
  // it.
  EXPECT_EQ(auth_label(host(model::AuthKind::Key, "")), "по ключу ");
  EXPECT_EQ(auth_label(host(model::AuthKind::Key, {})), "по ключу");
  EXPECT_EQ(auth_label(host(model::AuthKind::Agent, {})), "через ssh-агент");
}

}  // namespace
}  // namespace quorl::ssh
