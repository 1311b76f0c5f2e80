// The host-list exchange over /rpc: exchange.parse reads a file into a batch kept on the
// channel, exchange.import creates hosts from chosen entries of a batch (once),
// exchange.export writes the profile's hosts as a file of one format.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/exchange/batches.hpp"
#include "engine/exchange/params.hpp"
#include "engine/methods.hpp"
#include "exchange/exchange.hpp"
#include "store/store.hpp"
#include "util/ids.hpp"

namespace quorl::engine::exchange {

namespace {

namespace ex = quorl::exchange;

// Pure work on the text (no store): it runs on the blocking pool, a large file included.
Reply parse(Call& call, ExchangeParse& p) {
  const std::optional<ex::Format> format = p.format ? p.format : ex::sniff(p.content);
  if (!format) return fail("не удалось понять, что это за файл");
  auto read = QTRY(ex::parse(*format, p.content));
  json::Object out;
  out["format"] = ex::to_json(*format);
  out["hosts"] = ex::preview_json(read.parsed);
  out["skipped"] = ex::to_json(read.skipped);
  std::vector<model::HostInput> hosts;
  hosts.reserve(read.parsed.size());
  for (auto& entry : read.parsed) hosts.push_back(std::move(entry.host));
  std::string batch_id = QTRY(util::new_id());
  out["batchId"] = batch_id;
  batches(*call.conn).put(std::move(batch_id), std::move(hosts));
  return out;
}

// The batch leaves the channel before any host is made. Its hosts are made in one
// transaction: an import cut short (a failure, the program killed) leaves none of them,
// so importing the file again never doubles a part of it.
Reply import(Call& call, ExchangeImport& p) {
  auto batch = batches(*call.conn).take(p.batchId);
  if (!batch) return fail("файл уже разобран заново, выберите его ещё раз");
  std::vector<const model::HostInput*> chosen;
  chosen.reserve(p.indexes.size());
  for (const std::uint64_t index : p.indexes) {
    if (index < batch->size()) chosen.push_back(&(*batch)[index]);
  }
  const std::size_t created = QTRY(call.store().hosts().create_all(*call.scope, chosen, model::OriginKind::Manual));
  json::Object out;
  out["created"] = static_cast<std::uint64_t>(created);
  return out;
}

Reply export_hosts(Call& call, ExchangeExport& p) {
  const ex::Format format = p.format;
  store::Hosts& repo = call.store().hosts();
  auto hosts = QTRY(repo.list(*call.scope));
  if (p.hostIds) {
    const std::set<std::string> wanted(p.hostIds->begin(), p.hostIds->end());
    std::erase_if(hosts, [&](const model::Host& h) { return !wanted.contains(h.id); });
  }
  // Only the formats that carry secrets ever see one.
  const bool secrets = p.includeSecrets && (format == ex::Format::Quorl || format == ex::Format::Filezilla);
  std::vector<ex::Export> entries;
  entries.reserve(hosts.size());
  for (auto& host : hosts) {
    ex::Export entry{std::move(host), std::nullopt};
    if (secrets) entry.secrets = QTRY(repo.secrets(*call.scope, entry.host.id));
    entries.push_back(std::move(entry));
  }
  const ex::Exported written = ex::export_hosts(format, entries);
  json::Object out;
  out["content"] = written.content;
  out["count"] = static_cast<std::uint64_t>(written.count);
  out["fileName"] = ex::file_name(format);
  out["skipped"] = ex::to_json(written.skipped);
  return out;
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(blocking_row<ExchangeParse, &parse>("exchange.parse", {User, Params}));
  table.add(row<ExchangeImport, &import>("exchange.import", {Scope, Params}));
  table.add(row<ExchangeExport, &export_hosts>("exchange.export", {Scope, Params}));
}

}  // namespace quorl::engine::exchange
