/*
 * Builds a core server inside the test process and the JSON forms of hosts that point at the
 * loopback sshd. The bool overload of start_core goes through the CoreOptions one, and
 * password_host goes through loopback_host, so the config and the base fields are each filled in
 * one place.
 */
#include "support/core_server.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "fixtures/ssh_peers.hpp"
#include "util/secret.hpp"

namespace quorl::test {

std::unique_ptr<server::Server> start_core(const std::filesystem::path& data_dir, std::string_view token,
                                           CoreOptions options) {
  server::ServerConfig config;
  config.data_dir = data_dir;
  config.token = Secret(std::string(token));
  config.local = options.local;
  config.ensure_user = options.local;
  config.addr = std::move(options.addr);
  config.ssh_port = options.ssh_port;
  config.threads = 3;
  auto started = server::start(std::move(config), std::move(options.prepare));
  if (!started) {
    // Records a non-fatal failure, so the test body runs on and the caller has to check for null
    // before using the server.
    ADD_FAILURE() << "the core server did not start: " << started.error().text();
    return nullptr;
  }
  return std::make_unique<server::Server>(std::move(*started));
}

std::unique_ptr<server::Server> start_core(const std::filesystem::path& data_dir, std::string_view token, bool local) {
  return start_core(data_dir, token, CoreOptions{.local = local});
}

json::Object loopback_host(std::string name, int sshd_port, std::string_view auth, json::Object extra) {
  json::Object form;
  form["name"] = std::move(name);
  form["hostname"] = "127.0.0.1";
  form["port"] = sshd_port;
  form["username"] = fixtures::kTestUser;
  form["authKind"] = auth;
  // Runs last so that a key already set is replaced: an extra "port" wins over sshd_port.
  for (auto& [k, v] : extra) form[k] = std::move(v);
  return form;
}

json::Object password_host(std::string name, int sshd_port, json::Object extra) {
  json::Object login{{"password", fixtures::kTestPassword}};
  for (auto& [k, v] : extra) login[k] = std::move(v);
  return loopback_host(std::move(name), sshd_port, "password", std::move(login));
}

}  // namespace quorl::test
