#include "store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "store/schema.hpp"
#include "util/system_text.hpp"

namespace quorl::store {
namespace {

// Creates every missing folder of `dir` with mode 0700; folders already there are kept
// as they are.
Status create_folder_chain(const std::filesystem::path& dir) {
  // The system calls would stop at a NUL byte and make a different, shorter folder.
  if (dir.native().find('\0') != std::string::npos)
    return fail(Error(util::errno_text(EINVAL)).wrap(fmt::format("не создаётся каталог {}", dir.string())));
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (so_far.empty()) continue;
    if (::mkdir(so_far.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      struct stat st{};
      if (::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return fail(Error(util::errno_text(err)).wrap(fmt::format("не создаётся каталог {}", dir.string())));
  }
  return {};
}

// The database and its -wal and -shm files are readable by their owner only. SQLite
// gives the -wal and -shm files the mode of the database file, so the database is made
// here (an empty file is an empty database) before SQLite opens it; files an older
// version left readable to others are narrowed.
// When the file can't be made here, SQLite's own open says why.
void owner_only(const std::filesystem::path& db) {
  const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const auto side = db.string() + suffix;
    (void)::chmod(side.c_str(), 0600);
  }
}

}  // namespace

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& data_dir) {
  QTRY(create_folder_chain(data_dir));
  auto key = QTRY(crypto::MasterKey::load_or_create(data_dir / "master.key"));
  owner_only(data_dir / "quorl.db");
  auto db = QTRY(sql::Db::open(data_dir / "quorl.db"));
  QTRY(migrate(*db));
  return std::unique_ptr<Database>(new Database(data_dir, std::move(db), std::move(key)));
}

Database::Database(std::filesystem::path data_dir, std::unique_ptr<sql::Db> db, crypto::MasterKey key)
    : data_dir_(std::move(data_dir)), db_(std::move(db)), key_(std::move(key)) {}

Database::~Database() = default;

Result<Database::Guard> Database::lock() {
  Guard guard(*this);
  if (poisoned_) return fail("хранилище отравлено паникой");
  return guard;
}

}  // namespace quorl::store
