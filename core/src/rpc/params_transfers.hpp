#pragma once
// Parameters of the file-transfer methods: starting, cancelling and probing a copy, and
// listing the copies the user made. A rule of forwards.save (ForwardInput) and a
// remembered copy (TransferMove) are shared input records with tables of their own.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"

namespace quorl::rpc {

// One end of a copy: without sessionId a path on the machine where the core runs, with
// it a path inside that open SFTP session of the same connection. transfer.exists.
struct TransferEnd {
  std::optional<std::string> sessionId;
  std::string path;
  friend bool operator==(const TransferEnd&, const TransferEnd&) = default;
};

// transfer.start; each end may come as an object or an array.
struct TransferParams {
  TransferEnd from;
  TransferEnd to;
  friend bool operator==(const TransferParams&, const TransferParams&) = default;
};

// transfer.cancel
struct TransferId {
  std::string transferId;
  friend bool operator==(const TransferId&, const TransferId&) = default;
};

// transfers.list
struct TransferList {
  std::optional<std::uint64_t> limit;
  friend bool operator==(const TransferList&, const TransferList&) = default;
};

const records::RecordSpec<TransferEnd>& record_spec(std::type_identity<TransferEnd>);
const records::RecordSpec<TransferParams>& record_spec(std::type_identity<TransferParams>);
const records::RecordSpec<TransferId>& record_spec(std::type_identity<TransferId>);
const records::RecordSpec<TransferList>& record_spec(std::type_identity<TransferList>);

// How many remembered copies transfers.list returns: 20 without a limit, else the limit
// but never more than 40.
std::uint64_t transfer_list_count(const TransferList& p);

}  // namespace quorl::rpc
