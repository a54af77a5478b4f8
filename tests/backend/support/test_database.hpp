#pragma once
// The database a test's service runs on. By default SQLite (the service keeps its file
// in its data folder, nothing to prepare). When ORV_TEST_POSTGRESQL_SOCKET names the
// socket folder of the test PostgreSQL server (postgresql_server.sh), each
// TestDatabase is a fresh PostgreSQL database, dropped again with the object.
#include <filesystem>
#include <string>
#include <vector>

namespace orv::backend::test {

class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // True when the tests run on PostgreSQL.
    static bool postgresql();

    // Flags that point the service at this database (none for SQLite).
    std::vector<std::string> backend_args() const;
    // Everything the database stores, as text, to search for what must never be
    // stored in the clear. SQLite: the database file of `data_dir` and its log.
    std::string stored_text(const std::filesystem::path& data_dir) const;

private:
    std::string name_;  // PostgreSQL database name; empty on SQLite
};

}  // namespace orv::backend::test
