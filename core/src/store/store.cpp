/*
 * Opens the Database and gives it to a Store; db_ must be set before the repositories that refer
 * to it.
 */
#include "store/store.hpp"

#include "json/json.hpp"

namespace quorl::store {

Result<std::shared_ptr<Store>> Store::open(const std::filesystem::path& data_dir) {
  auto db = QTRY(Database::open(data_dir));
  return std::shared_ptr<Store>(new Store(std::move(db)));
}

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}

Store::~Store() = default;

}  // namespace quorl::store
