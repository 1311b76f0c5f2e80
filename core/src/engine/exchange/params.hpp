#pragma once
// Parameters of the host-list exchange: reading a list in, writing the hosts out and
// importing the chosen entries of a list read before.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "exchange/format.hpp"
#include "records/reader.hpp"

namespace quorl::engine::exchange {

// exchange.parse: no format lets the method detect it from the content.
struct ExchangeParse {
  std::optional<::quorl::exchange::Format> format;
  std::string content;
  friend bool operator==(const ExchangeParse&, const ExchangeParse&) = default;
};

// exchange.export: no hostIds exports every host of the profile.
struct ExchangeExport {
  ::quorl::exchange::Format format = ::quorl::exchange::Format::Quorl;
  std::optional<std::vector<std::string>> hostIds;
  bool includeSecrets = false;
  friend bool operator==(const ExchangeExport&, const ExchangeExport&) = default;
};

// exchange.import: positions in a batch that exchange.parse left in the connection.
struct ExchangeImport {
  std::string batchId;
  std::vector<std::uint64_t> indexes;
  friend bool operator==(const ExchangeImport&, const ExchangeImport&) = default;
};

const records::RecordSpec<ExchangeParse>& record_spec(std::type_identity<ExchangeParse>);
const records::RecordSpec<ExchangeExport>& record_spec(std::type_identity<ExchangeExport>);
const records::RecordSpec<ExchangeImport>& record_spec(std::type_identity<ExchangeImport>);

}  // namespace quorl::engine::exchange
