#include "relay_hub.hpp"

#include <algorithm>
#include <optional>

#include "json/json.hpp"
#include "store/clock.hpp"
#include "util/ids.hpp"

namespace quorl::server::relay {
namespace {

// The device online and a few newer attempts of the same id.
constexpr std::size_t kRegistrationsPerId = 4;

}  // namespace

Hub::Hub(HubLimits limits) : limits_(limits) {}

std::expected<std::uint64_t, Refusal> Hub::add_device(const std::string& user, DeviceInfo info,
                                                      std::shared_ptr<Outbox> outbox) {
  std::lock_guard lock(devices_mu_);
  auto& list = devices_[user];
  auto same = [&](const Entry& e) { return e.info.id == info.id; };
  const auto others = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const Entry& e) {
    return !same(e);
  }));
  // Registrations of one id waiting for their upgrade beside the one online are bounded
  // too: each holds a place in the list until its upgrade ends.
  const auto same_id = list.size() - others;
  if (others >= limits_.devices_per_user || same_id >= kRegistrationsPerId) {
    if (list.empty()) devices_.erase(user);
    return std::unexpected(Refusal::TooMany);
  }
  info.since = store::now();
  list.push_back(Entry{std::move(info), std::move(outbox), ++last_registration_});
  return last_registration_;
}

void Hub::confirm_device(const std::string& user, std::uint64_t registration) {
  std::lock_guard lock(devices_mu_);
  auto it = devices_.find(user);
  if (it == devices_.end()) return;
  auto& list = it->second;
  auto mine = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.registration == registration; });
  if (mine == list.end()) return;  // replaced meanwhile by a newer one, already confirmed
  const std::string id = mine->info.id;
  const auto older = [&](const Entry& e) { return e.info.id == id && e.registration < registration; };
  // Closing never waits: the replaced connection ends on its own.
  for (auto& e : list)
    if (older(e)) e.outbox->close();
  std::erase_if(list, older);
}

void Hub::remove_device(const std::string& user, std::uint64_t registration) {
  std::lock_guard lock(devices_mu_);
  auto it = devices_.find(user);
  if (it == devices_.end()) return;
  std::erase_if(it->second, [&](const Entry& e) { return e.registration == registration; });
  if (it->second.empty()) devices_.erase(it);
}

std::vector<DeviceInfo> Hub::seen(const std::string& user) const {
  std::vector<DeviceInfo> out;
  std::lock_guard lock(devices_mu_);
  if (auto it = devices_.find(user); it != devices_.end()) {
    const auto& list = it->second;
    // One line per id: its newest registration.
    for (auto e = list.begin(); e != list.end(); ++e) {
      const bool newer_follows =
          std::any_of(std::next(e), list.end(), [&](const Entry& later) { return later.info.id == e->info.id; });
      if (!newer_follows) out.push_back(e->info);
    }
  }
  return out;
}

std::expected<std::string, Refusal> Hub::open_join(const std::string& user, const std::string& peer,
                                                   std::shared_ptr<Meeting> meeting) {
  auto drawn = util::new_id();
  // Without a word from the system's random source no device can be reached safely.
  if (!drawn) return std::unexpected(Refusal::Absent);
  const std::string word = std::move(*drawn);
  {
    std::lock_guard lock(waiting_mu_);
    auto& mine = waiting_per_user_[user];
    if (mine >= limits_.joins_per_user || waiting_.size() >= limits_.joins) {
      if (mine == 0) waiting_per_user_.erase(user);
      return std::unexpected(Refusal::TooMany);
    }
    ++mine;
    waiting_.insert_or_assign(word, Waiting{user, peer, std::move(meeting)});
  }
  bool queued = false;
  {
    std::lock_guard lock(devices_mu_);
    if (auto it = devices_.find(user); it != devices_.end()) {
      // The newest registration of the id: the one that stays once its upgrade is done.
      auto device = std::find_if(it->second.rbegin(), it->second.rend(), [&](const Entry& e) { return e.info.id == peer; });
      if (device != it->second.rend()) queued = device->outbox->push(word + "\n");
    }
  }
  if (!queued) {
    forget(word);
    return std::unexpected(Refusal::Absent);
  }
  return word;
}

void Hub::forget(const std::string& word) {
  std::shared_ptr<Meeting> dropped;  // let go once the lock is
  std::lock_guard lock(waiting_mu_);
  auto it = waiting_.find(word);
  if (it == waiting_.end()) return;
  dropped = std::move(it->second.meeting);
  if (auto n = waiting_per_user_.find(it->second.user); n != waiting_per_user_.end() && --n->second == 0)
    waiting_per_user_.erase(n);
  waiting_.erase(it);
}

std::optional<Hub::Taken> Hub::take(const std::string& word, const std::string& user) {
  std::lock_guard lock(waiting_mu_);
  auto it = waiting_.find(word);
  if (it == waiting_.end() || it->second.user != user) return std::nullopt;
  Taken taken{std::move(it->second.peer), std::move(it->second.meeting)};
  if (auto n = waiting_per_user_.find(user); n != waiting_per_user_.end() && --n->second == 0)
    waiting_per_user_.erase(n);
  waiting_.erase(it);
  return taken;
}

std::string devices_json(const std::vector<DeviceInfo>& devices) {
  json::Array list;
  for (const auto& d : devices) {
    json::Object o;
    o["id"] = d.id;
    o["name"] = d.name;
    o["os"] = d.os;
    o["login"] = d.login;
    o["since"] = d.since;
    list.push_back(std::move(o));
  }
  return json::write(list, json::Order::Declared);
}

}  // namespace quorl::server::relay
