#pragma once
// Every time limit of an SSH connection in one place, so tests can shorten them.
#include <chrono>

namespace quorl::ssh {

struct Limits {
  // TCP connect (or the upstream's stream), handshake and host-key check together.
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  // A keepalive goes out whenever this long passes with nothing received...
  std::chrono::milliseconds keepalive_interval{std::chrono::seconds(30)};
  // ...and the connection is dropped when the next one falls due after this many went
  // unanswered in a row.
  unsigned keepalive_count_max = 3;
  // One remote command run by `exec`, from opening its channel to its last byte.
  std::chrono::milliseconds exec{std::chrono::seconds(10)};
  // An SFTP session whose requests wait this long with nothing at all coming back fails
  // them (the session itself stays open).
  std::chrono::milliseconds sftp_idle{std::chrono::seconds(60)};
};

}  // namespace quorl::ssh
