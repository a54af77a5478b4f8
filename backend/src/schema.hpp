#pragma once
// The database layout, versioned with SQLite's user_version.
#include "database.hpp"

namespace orv::backend {

// Brings the database to the current layout, one version step per transaction.
// Returns true when the database was empty before (a first start).
bool migrate_schema(Database& db);

}  // namespace orv::backend
