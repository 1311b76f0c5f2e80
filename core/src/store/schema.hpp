#pragma once
// The database layout and the in-place steps that bring an older layout to it.
#include <string_view>

#include "store/sqlite.hpp"
#include "util/error.hpp"

namespace quorl::store {

// WAL and foreign keys, then the base schema, the column additions, the host-group
// rebuild and the index step. Everything after the two PRAGMAs runs in one
// transaction: a failure part-way (or a crash) leaves the database as it was.
Status migrate(sql::Db& db);

// "ALTER TABLE {table} ADD COLUMN {definition}"; a column that is already there is no
// error. Both texts are fixed by the caller, never outside input.
Status add_column(sql::Db& db, std::string_view table, std::string_view definition);

}  // namespace quorl::store
