#pragma once
// The database layout and its versioned migrations, the same tables and columns on
// both engines (each step written once per dialect). SQLite keeps the version in its
// user_version; PostgreSQL in the table schema_version, changed under an advisory lock
// so that instances starting together migrate once.
#include "database.hpp"

namespace orv::backend {

// Brings the database to the current layout. Returns true when the database was empty
// before (a first start: the caller stores the demo content).
bool migrate_schema(Database& db);

}  // namespace orv::backend
