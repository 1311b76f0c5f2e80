#include "engine/publish/publish.hpp"

#include <utility>

namespace quorl::engine::publish {

bool Slot::publishing() const {
  std::lock_guard lock(lock_);
  return handle_.has_value();
}

Slot::Look Slot::look() const {
  std::lock_guard lock(lock_);
  if (!handle_) return {};
  return {true, handle_->online && handle_->online->load()};
}

std::optional<Handle> Slot::put(Handle handle) {
  std::lock_guard lock(lock_);
  return std::exchange(handle_, std::move(handle));
}

std::optional<Handle> Slot::take() {
  std::lock_guard lock(lock_);
  return std::exchange(handle_, std::nullopt);
}

const records::RecordSpec<Seen>& record_spec(std::type_identity<Seen>) {
  static const records::RecordSpec<Seen> spec{"Seen",
                                              {
                                                  records::required("id", &Seen::id),
                                                  records::required("name", &Seen::name),
                                                  records::optional("os", &Seen::os),
                                                  records::optional("login", &Seen::login),
                                                  records::optional("since", &Seen::since),
                                              }};
  return spec;
}

Result<std::vector<Seen>> read_seen_list(std::string_view body) { return records::read_text<std::vector<Seen>>(body); }

}  // namespace quorl::engine::publish
