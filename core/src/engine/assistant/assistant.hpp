#pragma once
// What the assistant's methods share: the stored key of the signed-in user and the
// built-in model lists.
#include <span>
#include <string_view>

#include "json/json.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::engine {
class Conn;
}

namespace quorl::engine::assistant {

// The stored OpenRouter key of the signed-in user: "Нужно войти" without a user, and
// "Ключ OpenRouter не задан — добавьте его в настройках" when none is stored. Reads the store.
Result<Secret> api_key(const Conn& conn);

// One row of a built-in model list.
struct ModelSeed {
  std::string_view id;
  std::string_view name;
};

// The rows as [{id, name}, ...] in table order.
json::Value seeds_json(std::span<const ModelSeed> seeds);

}  // namespace quorl::engine::assistant
