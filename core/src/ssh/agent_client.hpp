#pragma once
// A small client of the user's SSH agent: it only lists the agent's identities. Signing
// goes through the SSH library, which asks the same agent.
#include <string>
#include <vector>

#include "util/error.hpp"

namespace quorl::ssh {

struct AgentIdentity {
  std::string blob;  // the public key's wire encoding
  std::string comment;
  std::string type;  // the key type named at the start of the blob ("ssh-ed25519", ...)
};

class AgentClient {
 public:
  // Connects to the agent named by SSH_AUTH_SOCK. The error text is this client's own
  // (it goes after the colon of the login messages).
  static Result<AgentClient> connect_env();
  static Result<AgentClient> connect(const std::string& socket_path);

  AgentClient(AgentClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  AgentClient& operator=(AgentClient&&) = delete;
  ~AgentClient();

  Result<std::vector<AgentIdentity>> identities();

 private:
  explicit AgentClient(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorl::ssh
