/*
 * Supplies the tables for the file-copy parameters and works out how many remembered copies a
 * listing returns. The raw limit passes through the TransferList table unchanged, and
 * transfer_list_count is where the default and the cap are applied.
 */
#include "rpc/params_transfers.hpp"

#include <algorithm>

namespace quorl::rpc {

using records::optional;
using records::RecordSpec;
using records::required;

const RecordSpec<TransferEnd>& record_spec(std::type_identity<TransferEnd>) {
  static const RecordSpec<TransferEnd> spec{"TransferEnd",
                                            {
                                                optional("sessionId", &TransferEnd::sessionId),
                                                required("path", &TransferEnd::path),
                                            }};
  return spec;
}

const RecordSpec<TransferParams>& record_spec(std::type_identity<TransferParams>) {
  // Both ends are read through the TransferEnd table above, so a change to its keys affects `from`
  // and `to` alike.
  static const RecordSpec<TransferParams> spec{"TransferParams",
                                               {
                                                   required("from", &TransferParams::from),
                                                   required("to", &TransferParams::to),
                                               }};
  return spec;
}

const RecordSpec<TransferId>& record_spec(std::type_identity<TransferId>) {
  static const RecordSpec<TransferId> spec{"TransferId", {required("transferId", &TransferId::transferId)}};
  return spec;
}

const RecordSpec<TransferList>& record_spec(std::type_identity<TransferList>) {
  static const RecordSpec<TransferList> spec{"TransferList", {optional("limit", &TransferList::limit)}};
  return spec;
}

std::uint64_t transfer_list_count(const TransferList& p) {
  // Only a missing limit gets the default; a given 0 goes on to the next line and yields 0.
  if (!p.limit) return 20;
  // A limit of 7 gives 7 and 100 gives 40. The explicit template argument is needed because the
  // literal is an int and deduction would find two types.
  return std::min<std::uint64_t>(*p.limit, 40);
}

}  // namespace quorl::rpc
