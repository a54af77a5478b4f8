/*
 * Implements the database interface on the SQLite C API. SqliteDatabase owns the connection and
 * hands out statements that borrow it, so they must be destroyed first: sqlite3_close refuses
 * while one is still open. Failed prepares, binds, steps and execs become a DatabaseError whose
 * flag, computed by busy(), marks the lock conflicts that in_transaction may retry.
 */
#include "sqlite_database.hpp"

#include <sqlite3.h>

namespace orv::backend {
namespace {

bool busy(int rc) {
    // Extended codes keep the primary one in the low byte: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5,
    // SQLITE_BUSY.
    int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
    throw DatabaseError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"), busy(rc));
}

class SqliteStatement : public StatementImpl {
public:
    SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, "cannot prepare statement");
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void bind_text(int index, const std::string& text) override {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
        // step().
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void bind_integer(int index, std::int64_t number) override {
        check(sqlite3_bind_int64(stmt_, index, number));
    }
    void bind_null(int index) override { check(sqlite3_bind_null(stmt_, index)); }

    bool step() override {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) {
            // Read at once, because the count belongs to the connection and a later write replaces
            // it.
            affected_ = sqlite3_changes(db_);
            return false;
        }
        fail(db_, rc, "statement failed");
    }
    std::int64_t affected_rows() const override { return affected_; }

    std::string text(int column) const override {
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        // SQL NULL reads as an empty string here and as 0 in integer(); is_null() tells them
        // apart.
        if (!value) return {};
        // The length is asked for after the text, so it is that of the UTF-8 form, and embedded
        // zero bytes survive.
        return std::string(reinterpret_cast<const char*>(value),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
    bool is_null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, rc, "cannot bind parameter");
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::int64_t affected_ = 0;
};

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file) {
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use it at
    // the same time.
    int rc = sqlite3_open_v2(file.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed; the message is copied
        // first because it lives in that handle.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("cannot open " + file.string() + ": " + message, false);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

Statement SqliteDatabase::prepare(std::string_view sql) {
    return Statement(std::make_unique<SqliteStatement>(db_, sql));
}

void SqliteDatabase::exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError("SQL failed: " + message, busy(rc));
    }
}

// Writers take the file's write lock at once, so a transaction never has to upgrade a
// read lock half-way (which SQLite cannot wait for).
void SqliteDatabase::begin(Access access) { exec(access == Access::write ? "BEGIN IMMEDIATE" : "BEGIN"); }

void SqliteDatabase::commit() { exec("COMMIT"); }

void SqliteDatabase::rollback() { exec("ROLLBACK"); }

}  // namespace orv::backend
