/*
 * Describes how the parameter records of the exchange methods are read from JSON, one table of
 * keys and fields for each record. The overloads of record_spec differ only in their type_identity
 * tag, so the record type alone selects the table.
 */
#include "engine/exchange/params.hpp"

namespace quorl::engine::exchange {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<ExchangeParse>& record_spec(std::type_identity<ExchangeParse>) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const RecordSpec<ExchangeParse> spec{"ExchangeParse",
                                              {
                                                  optional("format", &ExchangeParse::format),
                                                  required("content", &ExchangeParse::content),
                                              }};
  return spec;
}

const RecordSpec<ExchangeExport>& record_spec(std::type_identity<ExchangeExport>) {
  static const RecordSpec<ExchangeExport> spec{"ExchangeExport",
                                               {
                                                   required("format", &ExchangeExport::format),
                                                   optional("hostIds", &ExchangeExport::hostIds),
                                                   with_default("includeSecrets", &ExchangeExport::includeSecrets, false),
                                               }};
  return spec;
}

const RecordSpec<ExchangeImport>& record_spec(std::type_identity<ExchangeImport>) {
  static const RecordSpec<ExchangeImport> spec{"ExchangeImport",
                                               {
                                                   required("batchId", &ExchangeImport::batchId),
                                                   required("indexes", &ExchangeImport::indexes),
                                               }};
  return spec;
}

}  // namespace quorl::engine::exchange
