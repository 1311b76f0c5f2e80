/*
 * Describes how the JSON parameters of the places, home, history and transfers methods map onto
 * their structs, and works out the size of the transfers list. There is one record_spec overload
 * per struct, chosen by the type_identity argument, and each returns a reference to a static table
 * built on its first call. The key strings are the names callers send, so renaming one changes the
 * protocol even if the member keeps its name. A new field needs an entry here as well as in the
 * struct to be read.
 */
#include "engine/memory/params.hpp"

#include <algorithm>

namespace quorl::engine::memory {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

// Shared by places.visit and places.forget, so a change to these fields affects both methods.
const RecordSpec<PlaceVisit>& record_spec(std::type_identity<PlaceVisit>) {
  static const RecordSpec<PlaceVisit> spec{"PlaceVisit",
                                           {
                                               optional("hostId", &PlaceVisit::hostId),
                                               required("path", &PlaceVisit::path),
                                           }};
  return spec;
}

// The limit stays optional instead of getting a default here, so limit_of can tell a missing value
// from 0.
const RecordSpec<PlaceList>& record_spec(std::type_identity<PlaceList>) {
  static const RecordSpec<PlaceList> spec{"PlaceList",
                                          {
                                              optional("hostId", &PlaceList::hostId),
                                              optional("limit", &PlaceList::limit),
                                          }};
  return spec;
}

const RecordSpec<HomeGet>& record_spec(std::type_identity<HomeGet>) {
  static const RecordSpec<HomeGet> spec{"HomeGet", {optional("hostId", &HomeGet::hostId)}};
  return spec;
}

// A request without "global" is about one host. The path is optional because its absence has a
// meaning of its own: the folder is removed.
const RecordSpec<HomeSet>& record_spec(std::type_identity<HomeSet>) {
  static const RecordSpec<HomeSet> spec{"HomeSet",
                                        {
                                            optional("hostId", &HomeSet::hostId),
                                            optional("path", &HomeSet::path),
                                            with_default("global", &HomeSet::global, false),
                                        }};
  return spec;
}

// The path is required, unlike in HomeSet, since a visit without a folder has nothing to record.
const RecordSpec<HomeVisit>& record_spec(std::type_identity<HomeVisit>) {
  static const RecordSpec<HomeVisit> spec{"HomeVisit",
                                          {
                                              optional("hostId", &HomeVisit::hostId),
                                              required("path", &HomeVisit::path),
                                          }};
  return spec;
}

// Both fields are required. There is no hostId, as history_record finds the host through the
// session.
const RecordSpec<HistoryRecord>& record_spec(std::type_identity<HistoryRecord>) {
  static const RecordSpec<HistoryRecord> spec{"HistoryRecord",
                                              {
                                                  required("sessionId", &HistoryRecord::sessionId),
                                                  required("command", &HistoryRecord::command),
                                              }};
  return spec;
}

// All three fields may be missing; such a request lists every host, unfiltered, with the handler's
// default limit.
const RecordSpec<HistoryList>& record_spec(std::type_identity<HistoryList>) {
  static const RecordSpec<HistoryList> spec{"HistoryList",
                                            {
                                                optional("hostId", &HistoryList::hostId),
                                                optional("query", &HistoryList::query),
                                                optional("limit", &HistoryList::limit),
                                            }};
  return spec;
}

// A request without hostId is valid and means every host, so a misspelled key is not caught by
// this table as a missing field.
const RecordSpec<HistoryClear>& record_spec(std::type_identity<HistoryClear>) {
  static const RecordSpec<HistoryClear> spec{"HistoryClear", {optional("hostId", &HistoryClear::hostId)}};
  return spec;
}

const RecordSpec<TransferList>& record_spec(std::type_identity<TransferList>) {
  static const RecordSpec<TransferList> spec{"TransferList", {optional("limit", &TransferList::limit)}};
  return spec;
}

// A limit of 0 is kept and asks for no rows; 30 stays 30 and 100 becomes 40.
std::uint64_t transfer_list_count(const TransferList& p) {
  if (!p.limit) return 20;
  // The template argument is spelled out because the literal is an int, and std::min cannot deduce
  // one type from two different ones.
  return std::min<std::uint64_t>(*p.limit, 40);
}

}  // namespace quorl::engine::memory
