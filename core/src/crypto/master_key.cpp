#include "crypto/master_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "util/fd.hpp"
#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace quorl::crypto {

namespace {

namespace fs = std::filesystem;

Error system_error(int err) { return Error(std::strerror(err)); }

Error unreadable(const fs::path& path, int err) {
  return system_error(err).wrap(fmt::format("не читается {}", path.string()));
}

Error unwritable(const fs::path& path, int err) {
  return system_error(err).wrap(fmt::format("не записывается {}", path.string()));
}

// Reads an existing key file. Never modifies it.
Result<MasterKey> read_key(const fs::path& path) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the start.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail(unreadable(path, errno));
  // One byte more than a key, to tell an overlong file from a good one.
  std::array<std::uint8_t, MasterKey::kSize + 1> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      secure_wipe(buf.data(), buf.size());
      return fail(unreadable(path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != MasterKey::kSize) {
    secure_wipe(buf.data(), buf.size());
    return fail(fmt::format("{} повреждён: ожидалось 32 байта", path.string()));
  }
  MasterKey key(std::span<const std::uint8_t, MasterKey::kSize>(buf.data(), MasterKey::kSize));
  secure_wipe(buf.data(), buf.size());
  return key;
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

enum class Publish { Created, Lost, Unsupported };

// Writes the key to a fresh private file beside `path` and links it into place. link()
// fails when anything already has the name, so a key file appears complete or not at all
// and never replaces another process's key.
Result<Publish> publish_by_link(const fs::path& path, const crypto::KeyBytes& key) {
  std::array<std::uint8_t, 8> tag{};
  QTRY(crypto::fill_random(tag));
  fs::path tmp = path;
  tmp += fmt::format(".{}.tmp", util::encode_hex(tag));

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(unwritable(path, errno));
  auto cleanup = [&] { ::unlink(tmp.c_str()); };

  if (auto w = write_all(fd.get(), key.data(), key.size()); !w) {
    cleanup();
    return fail(w.error().wrap(fmt::format("не записывается {}", path.string())));
  }
  // The umask may have taken bits away; the key file is always exactly 0600.
  if (::fchmod(fd.get(), 0600) != 0) {
    int err = errno;
    cleanup();
    return fail(system_error(err));
  }
  if (::fsync(fd.get()) != 0) {
    int err = errno;
    cleanup();
    return fail(unwritable(path, err));
  }
  ::close(fd.release());

  if (::link(tmp.c_str(), path.c_str()) == 0) {
    cleanup();
    return Publish::Created;
  }
  int err = errno;
  cleanup();
  if (err == EEXIST) return Publish::Lost;
  // File systems without hard links.
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) return Publish::Unsupported;
  return fail(unwritable(path, err));
}

// Exclusive creation in place, for file systems without hard links. A concurrent reader
// may see a short file while this runs; it then reports the file as damaged rather than
// replacing it.
Result<Publish> publish_in_place(const fs::path& path, const crypto::KeyBytes& key) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EEXIST) return Publish::Lost;
    return fail(unwritable(path, errno));
  }
  if (auto w = write_all(fd.get(), key.data(), key.size()); !w) {
    return fail(w.error().wrap(fmt::format("не записывается {}", path.string())));
  }
  if (::fchmod(fd.get(), 0600) != 0) return fail(system_error(errno));
  if (::fsync(fd.get()) != 0) return fail(unwritable(path, errno));
  return Publish::Created;
}

}  // namespace

Result<MasterKey> MasterKey::load_or_create(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return read_key(path);
  // Only a key file that is really not there is created; any other reason the path
  // cannot be looked at is reported, so an existing key is never replaced.
  // (ENOTDIR: a component of the path is a file, so no key can be there either; creating
  // the folders then fails with the system's error.)
  if (errno != ENOENT && errno != ENOTDIR) return fail(unreadable(path, errno));

  crypto::KeyBytes fresh;
  QTRY(crypto::fill_random(std::span<std::uint8_t>(fresh.data(), fresh.size())));

  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }

  Publish outcome = QTRY(publish_by_link(path, fresh));
  if (outcome == Publish::Unsupported) outcome = QTRY(publish_in_place(path, fresh));
  if (outcome == Publish::Lost) return read_key(path);  // another process created it first: use its key
  return MasterKey(fresh.view());
}

Result<Bytes> MasterKey::seal(std::string_view text) const {
  Bytes out = QTRY(crypto::random_bytes(crypto::kNonceSize));
  ByteView nonce(out.data(), crypto::kNonceSize);
  // The nonce view points into `out`, which encrypt() grows: copy the nonce first.
  std::array<std::uint8_t, crypto::kNonceSize> n{};
  std::copy(nonce.begin(), nonce.end(), n.begin());
  if (!crypto::aead::encrypt(key_, n, as_bytes(text), out)) return fail("не удалось зашифровать секрет");
  return out;
}

Result<Secret> MasterKey::open(ByteView sealed) const {
  if (sealed.size() <= crypto::kNonceSize) return fail("секрет повреждён");
  auto plain = crypto::aead::decrypt(key_, sealed.first(crypto::kNonceSize), sealed.subspan(crypto::kNonceSize));
  if (!plain) return fail("секрет не расшифровывается этим мастер-ключом");
  if (auto ok = util::check_utf8(*plain); !ok) {
    secure_wipe(*plain);
    return fail(ok.error().wrap("секрет не в UTF-8"));
  }
  Secret secret(std::move(*plain));
  secure_wipe(*plain);
  return secret;
}

}  // namespace quorl::crypto
