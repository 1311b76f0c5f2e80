/*
 * Writes stored records as JSON text without leaving secrets in ordinary memory. Each to_text
 * fills an object on wiping storage, key by key, and declared turns it into a Secret. The order of
 * the emplace calls is therefore the key order of the stored text.
 */
#include "records/stored.hpp"

#include <boost/json/object.hpp>

#include "json/json.hpp"
#include "json/wiping.hpp"

namespace quorl::records {
namespace {

// Borrows the secret's bytes without copying them, so the result must not outlive s. emplace then
// makes the copy on the object's wiping storage.
boost::json::string_view view(const Secret& s) { return {s.view().data(), s.view().size()}; }

// Every one of these records holds a secret: the object is built on wiping memory and
// its text goes straight into a Secret.
boost::json::object secret_object() { return boost::json::object(json::wiping_storage()); }

Secret declared(const boost::json::object& o) { return json::write_secret(o, json::Order::Declared); }

}  // namespace

Secret to_text(const model::StoredSecrets& record) {
  auto o = secret_object();
  // Presence is tested, not content: an empty password is still written as "password":"", and so
  // stays distinct from no password.
  if (record.password) o.emplace("password", view(*record.password));
  if (record.passphrase) o.emplace("passphrase", view(*record.passphrase));
  return declared(o);
}

Secret to_text(const model::StoredProxySecret& record) {
  auto o = secret_object();
  if (record.password) o.emplace("password", view(*record.password));
  else o.emplace("password", nullptr);
  return declared(o);
}

Secret to_text(const model::ServerAccount& record) {
  auto o = secret_object();
  o.emplace("url", record.url);
  o.emplace("username", record.username);
  o.emplace("token", view(record.token));
  if (record.userId) o.emplace("userId", *record.userId);
  return declared(o);
}

Secret to_text(const model::ServerProfileSecret& record) {
  auto o = secret_object();
  o.emplace("url", record.url);
  o.emplace("username", record.username);
  o.emplace("token", view(record.token));
  o.emplace("passphrase", view(record.passphrase));
  if (record.userId) o.emplace("userId", *record.userId);
  return declared(o);
}

Secret to_text(const model::ProxyLineConfig& record) {
  auto o = secret_object();
  o.emplace("apiKey", view(record.apiKey));
  return declared(o);
}

Secret to_text(const model::AssistantConfig& record) {
  auto o = secret_object();
  // The provider is stored by its text rather than its number, matching how the reader looks up
  // enums by name.
  o.emplace("provider", model::text(record.provider));
  o.emplace("apiKey", view(record.apiKey));
  o.emplace("manageKey", view(record.manageKey));
  o.emplace("proxyapiKey", view(record.proxyapiKey));
  o.emplace("model", record.model);
  o.emplace("mode", record.mode);
  o.emplace("reasoning", record.reasoning);
  o.emplace("historyLimit", record.historyLimit);
  return declared(o);
}

}  // namespace quorl::records
