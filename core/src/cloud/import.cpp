#include "cloud/import.hpp"

#include <map>
#include <set>
#include <utility>

#include "exchange/host_input.hpp"
#include "store/store.hpp"

namespace quorl::cloud {

namespace {

constexpr std::uint16_t kSshPort = 22;
constexpr std::string_view kGroupIcon = "folder";
constexpr std::string_view kGroupColor = "#5b8def";

class Reconciler {
 public:
  Reconciler(store::Store& store, const store::Scope& scope, model::OriginKind origin)
      : store_(store), scope_(scope), origin_(origin) {}

  Status load_index() {
    auto index = QTRY(store_.hosts().origin_index(scope_, origin_));
    for (auto& [host_id, origin_id] : index) by_origin_[origin_id] = host_id;
    index_ = std::move(index);
    return {};
  }

  Status place(const Machine& e) {
    if (auto found = by_origin_.find(e.origin_id); found != by_origin_.end()) {
      const std::string& host_id = found->second;
      std::optional<std::string_view> group;
      if (e.group) group = *e.group;
      QTRY(store_.hosts().refresh_origin(scope_, host_id, e.name, e.address, kSshPort, group));
      // Fills only an agent host that has no secret yet; the answer is not needed.
      if (e.password) QTRY(store_.hosts().adopt_origin_password(scope_, host_id, *e.password));
      seen_.insert(host_id);
      ++counts_.updated;
      return {};
    }
    auto input = exchange::origin_host_input(e.name, e.address, e.group, e.password);
    auto host = QTRY(store_.hosts().create(scope_, input, origin_, e.origin_id));
    seen_.insert(host.id);
    ++counts_.added;
    return {};
  }

  void skipped(std::uint64_t count) { counts_.skipped += count; }

  Status mark_gone() {
    for (const auto& [host_id, origin_id] : index_) {
      if (seen_.contains(host_id)) continue;
      QTRY(store_.hosts().mark_origin_gone(scope_, host_id));
      ++counts_.gone;
    }
    return {};
  }

  const Counts& counts() const { return counts_; }

 private:
  store::Store& store_;
  const store::Scope& scope_;
  model::OriginKind origin_;
  std::vector<std::pair<std::string, std::string>> index_;
  std::map<std::string, std::string> by_origin_;
  std::set<std::string> seen_;
  Counts counts_;
};

}  // namespace

json::Value to_json(const Counts& counts) {
  json::Object out;
  out["added"] = counts.added;
  out["gone"] = counts.gone;
  out["skipped"] = counts.skipped;
  out["updated"] = counts.updated;
  return out;
}

Result<Counts> reconcile(store::Store& store, const store::Scope& scope, model::OriginKind origin,
                         const Account& account) {
  Reconciler r(store, scope, origin);
  QTRY(r.load_index());
  for (const auto& machine : account.machines) QTRY(r.place(machine));
  r.skipped(account.skipped);
  QTRY(r.mark_gone());

  // One group per project, also for projects without servers; groups that exist keep
  // their look.
  for (const auto& name : account.groups) {
    auto groups = QTRY(store.groups().list(scope));
    bool exists = false;
    for (const auto& g : groups) exists = exists || g.name == name;
    if (!exists) QTRY(store.groups().save(scope, model::HostGroup{name, std::string(kGroupIcon), std::string(kGroupColor)}));
  }
  QTRY(store.profiles().mark_synced(scope.user_id, scope.profile_id));
  return r.counts();
}

}  // namespace quorl::cloud
