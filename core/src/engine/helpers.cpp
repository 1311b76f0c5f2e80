/*
 * Turns a built-in model table into JSON rows and reads a JSON list of Seen records. The
 * record_spec overload ties each JSON key to a member of Seen, and read_seen_list hands the body
 * to the records reader.
 */
#include "engine/helpers.hpp"

namespace quorl::engine {

json::Value seeds_json(std::span<const ModelSeed> seeds) {
  json::Array rows;
  rows.reserve(seeds.size());
  for (const auto& seed : seeds) {
    json::Object row;
    row["id"] = seed.id;
    row["name"] = seed.name;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quorl::engine

namespace quorl::peer {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const records::RecordSpec<Seen>& record_spec(std::type_identity<Seen>) {
  static const records::RecordSpec<Seen> spec{"Seen",
                                              {
                                                  records::required("id", &Seen::id),
                                                  records::required("name", &Seen::name),
                                                  records::optional("os", &Seen::os),
                                                  records::optional("login", &Seen::login),
                                                  records::optional("since", &Seen::since),
                                              }};
  return spec;
}

Result<std::vector<Seen>> read_seen_list(std::string_view body) { return records::read_text<std::vector<Seen>>(body); }

}  // namespace quorl::peer
