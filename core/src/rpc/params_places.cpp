/*
 * Supplies the tables for the folder parameters, one static table per struct, selected by the type
 * in std::type_identity. The optional host stays none after reading: no table here puts in
 * kLocalHostKey, so that step is left to the code using the structs.
 */
#include "rpc/params_places.hpp"

namespace quorl::rpc {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<PlaceVisit>& record_spec(std::type_identity<PlaceVisit>) {
  static const RecordSpec<PlaceVisit> spec{"PlaceVisit",
                                           {
                                               optional("hostId", &PlaceVisit::hostId),
                                               required("path", &PlaceVisit::path),
                                           }};
  return spec;
}

const RecordSpec<PlaceList>& record_spec(std::type_identity<PlaceList>) {
  // No default or upper bound is set for `limit` here; a missing one reaches the caller as none,
  // distinct from 0.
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

const RecordSpec<HomeSet>& record_spec(std::type_identity<HomeSet>) {
  // `path` is optional because its absence is itself an order: `global` true with a path sets the
  // shared default, and `global` true without one removes it.
  static const RecordSpec<HomeSet> spec{"HomeSet",
                                        {
                                            optional("hostId", &HomeSet::hostId),
                                            optional("path", &HomeSet::path),
                                            with_default("global", &HomeSet::global, false),
                                        }};
  return spec;
}

const RecordSpec<HomeVisit>& record_spec(std::type_identity<HomeVisit>) {
  // Same keys as PlaceVisit, but member pointers bind a table to one struct, so this type needs
  // its own.
  static const RecordSpec<HomeVisit> spec{"HomeVisit",
                                          {
                                              optional("hostId", &HomeVisit::hostId),
                                              required("path", &HomeVisit::path),
                                          }};
  return spec;
}

}  // namespace quorl::rpc
