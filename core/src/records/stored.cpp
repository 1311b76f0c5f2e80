#include "records/stored.hpp"

#include <boost/json/object.hpp>

#include "json/json.hpp"

namespace quorl::records {
namespace {

boost::json::string_view view(const Secret& s) { return {s.view().data(), s.view().size()}; }

std::string declared(const boost::json::object& o) { return json::write(o, json::Order::Declared); }

}  // namespace

std::string to_text(const model::StoredSecrets& record) {
  boost::json::object o;
  if (record.password) o.emplace("password", view(*record.password));
  if (record.passphrase) o.emplace("passphrase", view(*record.passphrase));
  return declared(o);
}

std::string to_text(const model::StoredProxySecret& record) {
  boost::json::object o;
  if (record.password) o.emplace("password", view(*record.password));
  else o.emplace("password", nullptr);
  return declared(o);
}

std::string to_text(const model::ServerAccount& record) {
  boost::json::object o;
  o.emplace("url", record.url);
  o.emplace("username", record.username);
  o.emplace("token", view(record.token));
  return declared(o);
}

std::string to_text(const model::ServerProfileSecret& record) {
  boost::json::object o;
  o.emplace("url", record.url);
  o.emplace("username", record.username);
  o.emplace("token", view(record.token));
  o.emplace("passphrase", view(record.passphrase));
  return declared(o);
}

std::string to_text(const model::ProxyLineConfig& record) {
  boost::json::object o;
  o.emplace("apiKey", view(record.apiKey));
  return declared(o);
}

std::string to_text(const model::AssistantConfig& record) {
  boost::json::object o;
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
