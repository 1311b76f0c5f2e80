/*
 * Asks an SSH agent for its keys over a Unix socket, with calls that block the calling thread.
 * Connecting yields an object that owns the descriptor and closes it when destroyed. Listing sends
 * one request, reads a four-byte length and then a body of that length, and parses the body in
 * memory.
 */
#include "ssh/agent_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/system_text.hpp"

namespace quorl::ssh {

namespace {

constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kFailure = 5;
constexpr std::uint32_t kMaxMessage = 256 * 1024;  // the agent protocol's own ceiling
constexpr int kReplyWaitMs = 10000;

std::string errno_text() { return util::errno_text(errno); }

// A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// ordinary error instead of a SIGPIPE that could end the process.
Status write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Status read_exact(int fd, char* out, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    pollfd p{fd, POLLIN, 0};
    // The limit covers one wait, not the whole read: it starts anew after each chunk or
    // interruption.
    int pr = ::poll(&p, 1, kReplyWaitMs);
    if (pr == 0) return fail("агент не ответил");
    if (pr < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    ssize_t n = ::read(fd, out + off, size - off);
    if (n == 0) return fail("агент закрыл соединение");
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint32_t get_u32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// Reads an SSH string at `pos` of `msg`.
Result<std::string> get_string(const std::string& msg, std::size_t& pos) {
  // pos never passes the end, so the subtraction cannot wrap. Comparing with what remains also
  // avoids adding an untested length to pos.
  if (msg.size() - pos < 4) return fail("ответ агента обрезан");
  auto len = get_u32(reinterpret_cast<const unsigned char*>(msg.data() + pos));
  pos += 4;
  if (msg.size() - pos < len) return fail("ответ агента обрезан");
  std::string s = msg.substr(pos, len);
  pos += len;
  return s;
}

}  // namespace

Result<AgentClient> AgentClient::connect_env() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return fail("переменная SSH_AUTH_SOCK не задана");
  return connect(path);
}

Result<AgentClient> AgentClient::connect(const std::string& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills the array exactly is refused too, leaving room for the terminating zero that
  // the zeroed structure supplies.
  if (socket_path.size() >= sizeof(addr.sun_path)) return fail("слишком длинный путь к сокету агента");
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The text is taken before close, which may overwrite errno.
    auto text = errno_text();
    ::close(fd);
    return fail(text);
  }
  return AgentClient(fd);
}

AgentClient::~AgentClient() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<AgentIdentity>> AgentClient::identities() {
  // The length, 1 as four big-endian bytes, counts only the type byte after it.
  std::string request{'\0', '\0', '\0', '\1', static_cast<char>(kRequestIdentities)};
  QTRY(write_all(fd_, request));
  unsigned char head[4];
  QTRY(read_exact(fd_, reinterpret_cast<char*>(head), 4));
  auto len = get_u32(head);
  // Checked before the buffer is allocated; refusing zero also guarantees that the type byte
  // exists.
  if (len == 0 || len > kMaxMessage) return fail("ответ агента непонятной длины");
  std::string msg(len, '\0');
  QTRY(read_exact(fd_, msg.data(), len));
  auto type = static_cast<std::uint8_t>(msg[0]);
  if (type == kFailure) return fail("агент отказал");
  if (type != kIdentitiesAnswer) return fail("агент ответил не тем сообщением");
  if (msg.size() < 5) return fail("ответ агента обрезан");
  auto count = get_u32(reinterpret_cast<const unsigned char*>(msg.data() + 1));
  std::size_t pos = 5;
  std::vector<AgentIdentity> out;
  // The count is the agent's word and reserves no memory; if it is too large, get_string fails
  // once the body runs out. Entries start at 5, after the type byte and the four-byte count.
  for (std::uint32_t i = 0; i < count; ++i) {
    AgentIdentity id;
    id.blob = QTRY(get_string(msg, pos));
    id.comment = QTRY(get_string(msg, pos));
    std::size_t bpos = 0;
    id.type = QTRY(get_string(id.blob, bpos));
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace quorl::ssh
