#pragma once
// The application store: opens the one database (store/database.hpp) in the data folder
// and hands out the repositories of the families of tables kept here. An area with
// tables of its own builds its repository over `database()` in its own folder.
#include <filesystem>
#include <memory>

#include "store/database.hpp"
#include "store/forward_rules.hpp"
#include "store/groups.hpp"
#include "store/history.hpp"
#include "store/homes.hpp"
#include "store/host_keys.hpp"
#include "store/hosts.hpp"
#include "store/net_rules.hpp"
#include "store/places.hpp"
#include "store/profiles.hpp"
#include "store/proxies.hpp"
#include "store/scope.hpp"
#include "store/snippets.hpp"
#include "store/state.hpp"
#include "store/transfers.hpp"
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
  const MasterKey& master_key() const { return db_->key(); }

  Users& users() { return users_; }
  HostKeys& host_keys() { return host_keys_; }
  State& state() { return state_; }
  Homes& homes() { return homes_; }
  Hosts& hosts() { return hosts_; }
  Groups& groups() { return groups_; }
  Profiles& profiles() { return profiles_; }
  Proxies& proxies() { return proxies_; }
  NetRules& net_rules() { return net_rules_; }
  Snippets& snippets() { return snippets_; }
  History& history() { return history_; }
  Places& places() { return places_; }
  Transfers& transfers() { return transfers_; }
  ForwardRules& forward_rules() { return forward_rules_; }

 private:
  explicit Store(std::unique_ptr<Database> db);

  std::unique_ptr<Database> db_;
  Users users_{*db_};
  HostKeys host_keys_{*db_};
  State state_{*db_};
  Homes homes_{*db_};
  Hosts hosts_{*db_};
  Groups groups_{*db_};
  Profiles profiles_{*db_};
  Proxies proxies_{*db_};
  NetRules net_rules_{*db_};
  Snippets snippets_{*db_};
  History history_{*db_};
  Places places_{*db_};
  Transfers transfers_{*db_};
  ForwardRules forward_rules_{*db_};
};

}  // namespace quorl::store
