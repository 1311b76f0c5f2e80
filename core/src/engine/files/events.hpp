#pragma once
// The transfers' events: progress, and the end with or without error. Written on the
// envelope of rpc/events.hpp, fields in the order below. Progress itself is the files
// area's own record (records/files.hpp), made where the copy runs.
#include <string>

#include "json/json.hpp"
#include "records/files.hpp"

namespace quorl::engine::files {

// "transfer.done": a transfer finished without error.
struct TransferDone {
  std::string transfer_id;
};

// "transfer.error": `message` is the error's whole cause chain, or "передача отменена".
struct TransferError {
  std::string transfer_id;
  std::string message;
};

// The event as a JSON object in declared key order ("transfer.progress", "transfer.done",
// "transfer.error"); never fails.
json::Value to_json(const model::event::TransferProgress& e);
json::Value to_json(const TransferDone& e);
json::Value to_json(const TransferError& e);

}  // namespace quorl::engine::files
