/*
 * Builds the JSON events of a transfer, each starting from the shared event object and adding its
 * fields in the order they are to appear.
 */
#include "engine/files/events.hpp"

#include "rpc/events.hpp"

namespace quorl::engine::files {

json::Value to_json(const model::event::TransferProgress& e) {
  json::Object o = rpc::event_object("transfer.progress");
  o.emplace("transferId", e.transfer_id);
  o.emplace("transferred", e.transferred);
  o.emplace("total", e.total);
  o.emplace("bytesPerSecond", e.bytes_per_second);
  // The key is left out altogether when there is no file, rather than sent as null.
  if (e.file) o.emplace("file", *e.file);
  return json::Value(std::move(o));
}

json::Value to_json(const TransferDone& e) {
  json::Object o = rpc::event_object("transfer.done");
  o.emplace("transferId", e.transfer_id);
  return json::Value(std::move(o));
}

json::Value to_json(const TransferError& e) {
  json::Object o = rpc::event_object("transfer.error");
  o.emplace("transferId", e.transfer_id);
  o.emplace("message", e.message);
  return json::Value(std::move(o));
}

}  // namespace quorl::engine::files
