/*
 * Fetches the signed-in user's key from the stored settings, treating an empty one as an error,
 * and turns built-in model tables into JSON rows.
 */
#include "engine/assistant/assistant.hpp"

#include "assistant/settings.hpp"
#include "engine/conn.hpp"
#include "store/store.hpp"

namespace quorl::engine::assistant {

Result<Secret> api_key(const Conn& conn) {
  auto user = QTRY(conn.require_user());
  // The settings are looked up by user id, so the sign-in check has to come first.
  auto config = QTRY(quorl::assistant::Settings(conn.core().store().database()).config(user.id));
  if (config.apiKey.empty()) return fail("Ключ OpenRouter не задан — добавьте его в настройках");
  return std::move(config.apiKey);
}

json::Value seeds_json(std::span<const ModelSeed> seeds) {
  json::Array rows;
  rows.reserve(seeds.size());
  for (const auto& seed : seeds) {
    json::Object row;
    row["id"] = seed.id;
    row["name"] = seed.name;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quorl::engine::assistant
