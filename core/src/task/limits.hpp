#pragma once
// Every time limit of the system in one record, with the product's defaults. Tests make
// a copy with shorter values and hand it down; nothing else changes them.
#include <chrono>

namespace quorl::task {

struct Limits {
  using Duration = std::chrono::milliseconds;

  // Opening a TCP connection, name resolution included. For an SSH connection the same
  // limit covers the whole set-up: the connection (or the upstream's stream), the
  // handshake and the host-key check.
  Duration connect{std::chrono::seconds(20)};
  // The SSH handshake over a stream the caller opened itself.
  Duration handshake{std::chrono::seconds(20)};
  // An SSH keepalive goes out whenever this long passes with nothing received...
  Duration keepalive_interval{std::chrono::seconds(30)};
  // ...and the connection is dropped when the next one falls due after this many went
  // unanswered in a row.
  unsigned keepalive_count_max = 3;
  // One remote command, from opening its channel to its last byte.
  Duration exec{std::chrono::seconds(10)};
  // An SFTP session whose requests wait this long with nothing at all coming back fails
  // them (the session itself stays open).
  Duration sftp_idle{std::chrono::seconds(60)};
  // The reachability probe of a proxy: one TCP connection.
  Duration proxy_probe{std::chrono::seconds(5)};
  // The probe of this machine's own SSH server (127.0.0.1:22) while it is published.
  Duration ssh_probe{std::chrono::seconds(2)};
  // One whole outside HTTP request: connecting, sending, waiting and reading the body.
  Duration http{std::chrono::seconds(20)};
  // The same for one request to an AI gateway, whose answers take long to write.
  Duration gateway{std::chrono::seconds(180)};
  // The same for one request to the cloud provider or the proxy shop.
  Duration outside{std::chrono::seconds(30)};
  // A command-line assistant: its version probe, its login-status probe, one answer.
  Duration cli_version_probe{std::chrono::seconds(5)};
  Duration cli_login_probe{std::chrono::seconds(10)};
  Duration cli_answer{std::chrono::seconds(180)};
  // The pause before a dropped long-lived link (publishing this machine) is tried again.
  Duration retry_pause{std::chrono::seconds(15)};
};

}  // namespace quorl::task
