#pragma once
// The application store: opens the one database (store/database.hpp) in the data folder
// and hands out the repositories of the families of tables kept here. An area with
// tables of its own builds its repository over `database()` in its own folder.
#include <filesystem>
#include <memory>

#include "store/database.hpp"
#include "store/groups.hpp"
#include "store/host_keys.hpp"
#include "store/hosts.hpp"
#include "store/profiles.hpp"
#include "store/scope.hpp"
#include "store/state.hpp"
#include "store/users.hpp"
#include "util/error.hpp"

namespace quorl::store {

class Store {
 public:
  // Opens the database (Database::open: the folder, master.key, quorl.db and its schema).
  static Result<std::shared_ptr<Store>> open(const std::filesystem::path& data_dir);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Database& database() { return *db_; }
  const std::filesystem::path& data_dir() const { return db_->data_dir(); }
  const crypto::MasterKey& master_key() const { return db_->key(); }

  Users& users() { return users_; }
  HostKeys& host_keys() { return host_keys_; }
  State& state() { return state_; }
  Hosts& hosts() { return hosts_; }
  Groups& groups() { return groups_; }
  Profiles& profiles() { return profiles_; }

 private:
  explicit Store(std::unique_ptr<Database> db);

  std::unique_ptr<Database> db_;
  Users users_{*db_};
  HostKeys host_keys_{*db_};
  State state_{*db_};
  Hosts hosts_{*db_};
  Groups groups_{*db_};
  Profiles profiles_{*db_};
};

}  // namespace quorl::store
