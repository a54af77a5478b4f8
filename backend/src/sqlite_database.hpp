#pragma once
// The embedded engine: one SQLite file in WAL mode with foreign keys on. Several
// connections to the same file may be open at once (one per serving thread).
#include <filesystem>

#include "database.hpp"

struct sqlite3;

namespace orv::backend {

class SqliteDatabase : public Database {
public:
    // Opens (creating) the file; throws DatabaseError with the reason.
    explicit SqliteDatabase(const std::filesystem::path& file);
    ~SqliteDatabase() override;

    Engine engine() const override { return Engine::sqlite; }
    Statement prepare(std::string_view sql) override;
    void exec(const std::string& sql) override;
    void begin(Access access) override;
    void commit() override;
    void rollback() override;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace orv::backend
