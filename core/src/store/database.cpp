#include "store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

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

// Where secrets sealed with the master key are kept: columns, and the keys of app_state
// whose values are sealed.
constexpr std::pair<std::string_view, std::string_view> kSealedColumns[] = {
    {"users", "totp"},      {"hosts", "secret"},      {"profiles", "secret"}, {"net_rules", "secret"},
    {"proxies", "secret"}, {"snippets", "command"}, {"history", "command"},
};
constexpr std::string_view kSealedStateKeys =
    "'assistant', 'assistant_history', 'server', 'sync_passphrase', 'proxyline'";

// Whether the database file holds anything sealed with a master key. Read before the key
// is made, so a restore that forgot master.key never gets a new key over data the old one
// sealed: that data would be lost for good, and every sign-in with a second factor would
// fail without saying why.
Result<bool> holds_sealed(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0) return false;
  auto db = QTRY(sql::Db::open(file));
  const auto has_column = [&](std::string_view table, std::string_view column) -> Result<bool> {
    auto stmt = QTRY(db->prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2"));
    stmt.bind(1, table).bind(2, column);
    return stmt.step();
  };
  for (const auto& [table, column] : kSealedColumns) {
    if (!QTRY(has_column(table, column))) continue;
    auto stmt = QTRY(db->prepare(fmt::format("SELECT 1 FROM {} WHERE {} IS NOT NULL LIMIT 1", table, column)));
    if (QTRY(stmt.step())) return true;
  }
  if (QTRY(has_column("app_state", "key"))) {
    auto stmt = QTRY(db->prepare(fmt::format("SELECT 1 FROM app_state WHERE key IN ({}) LIMIT 1", kSealedStateKeys)));
    if (QTRY(stmt.step())) return true;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& data_dir) {
  QTRY(create_folder_chain(data_dir));
  const auto key_file = data_dir / "master.key";
  if (struct stat st {}; ::lstat(key_file.c_str(), &st) != 0 && errno == ENOENT) {
    if (QTRY(holds_sealed(data_dir / "quorl.db"))) {
      return fail(fmt::format(
          "нет файла {}: секреты в {} зашифрованы ключом из него. Положите копию master.key из резервной копии "
          "в {} (права 0600) и запустите снова; новый ключ не создан, чтобы не потерять эти секреты",
          key_file.string(), (data_dir / "quorl.db").string(), data_dir.string()));
    }
  }
  auto key = QTRY(crypto::MasterKey::load_or_create(key_file));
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
