#include "store/database.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "store/schema.hpp"

namespace quorl::store {
namespace {

// Creates every missing folder of `dir` with mode 0700; folders already there are kept
// as they are.
Status create_folder_chain(const std::filesystem::path& dir) {
  // The system calls would stop at a NUL byte and make a different, shorter folder.
  if (dir.native().find('\0') != std::string::npos)
    return fail(Error(std::strerror(EINVAL)).wrap(fmt::format("не создаётся каталог {}", dir.string())));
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
    return fail(Error(std::strerror(err)).wrap(fmt::format("не создаётся каталог {}", dir.string())));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& data_dir) {
  QTRY(create_folder_chain(data_dir));
  auto key = QTRY(MasterKey::load_or_create(data_dir / "master.key"));
  auto db = QTRY(sql::Db::open(data_dir / "quorl.db"));
  QTRY(migrate(*db));
  return std::unique_ptr<Database>(new Database(data_dir, std::move(db), std::move(key)));
}

Database::Database(std::filesystem::path data_dir, std::unique_ptr<sql::Db> db, MasterKey key)
    : data_dir_(std::move(data_dir)), db_(std::move(db)), key_(std::move(key)) {}

Database::~Database() = default;

Result<Database::Guard> Database::lock() {
  Guard guard(*this);
  if (poisoned_) return fail("хранилище отравлено паникой");
  return guard;
}

}  // namespace quorl::store
