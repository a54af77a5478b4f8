#pragma once
// The storage interface every engine implements: one connection, statements with bound
// parameters only ("?" marks, numbered from 1), and transactions that roll back unless
// committed. Engines: SQLite (sqlite_database.*) and PostgreSQL (postgresql_database.*).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orv::backend {

enum class Engine { sqlite, postgresql };

// What a transaction may do. Read-only transactions take no write lock on SQLite and
// read one consistent snapshot on PostgreSQL.
enum class Access { read, write };

// A failed database call. `retryable` marks conflicts that a fresh attempt of the whole
// transaction may get past: a busy SQLite file, a PostgreSQL serialisation failure,
// deadlock or unique-key race, or a dropped connection.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, bool retryable)
        : std::runtime_error(message), retryable_(retryable) {}
    bool retryable() const { return retryable_; }

private:
    bool retryable_;
};

// One prepared statement of one engine; Statement below is the handle endpoints use.
class StatementImpl {
public:
    virtual ~StatementImpl() = default;
    virtual void bind_text(int index, const std::string& text) = 0;
    virtual void bind_integer(int index, std::int64_t number) = 0;
    virtual void bind_null(int index) = 0;
    virtual bool step() = 0;
    virtual std::int64_t affected_rows() const = 0;
    virtual std::string text(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual bool is_null(int column) const = 0;
};

class Statement {
public:
    explicit Statement(std::unique_ptr<StatementImpl> impl) : impl_(std::move(impl)) {}

    // Parameters are numbered from 1 in the order of the SQL's "?" marks.
    Statement& bind(int index, const std::string& text) { impl_->bind_text(index, text); return *this; }
    Statement& bind(int index, const char* text) { return bind(index, std::string(text)); }
    Statement& bind(int index, std::int64_t number) { impl_->bind_integer(index, number); return *this; }
    Statement& bind(int index, int number) { return bind(index, static_cast<std::int64_t>(number)); }
    Statement& bind(int index, bool flag) { return bind(index, static_cast<std::int64_t>(flag)); }
    Statement& bind_null(int index) { impl_->bind_null(index); return *this; }
    Statement& bind(int index, const std::optional<std::string>& text) {
        return text ? bind(index, *text) : bind_null(index);
    }
    Statement& bind(int index, const std::optional<std::int64_t>& number) {
        return number ? bind(index, *number) : bind_null(index);
    }

    // Advances to the next row; false when there is none. Throws DatabaseError.
    bool step() { return impl_->step(); }
    // Runs a statement that returns no rows; answers how many rows it changed.
    std::int64_t run() {
        while (step()) {
        }
        return impl_->affected_rows();
    }

    std::string text(int column) const { return impl_->text(column); }
    std::optional<std::string> optional_text(int column) const {
        if (is_null(column)) return std::nullopt;
        return text(column);
    }
    std::int64_t integer(int column) const { return impl_->integer(column); }
    bool is_null(int column) const { return impl_->is_null(column); }

private:
    std::unique_ptr<StatementImpl> impl_;
};

// One connection to the service's database; used by one thread at a time.
class Database {
public:
    virtual ~Database() = default;
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    virtual Engine engine() const = 0;
    // SQL in the dialect both engines share: "?" parameters, no engine-only syntax.
    virtual Statement prepare(std::string_view sql) = 0;
    // Runs SQL without parameters (schema steps may hold several statements).
    virtual void exec(const std::string& sql) = 0;
    virtual void begin(Access access) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
};

// begin() on construction; rollback() on destruction unless commit() ran.
class Transaction {
public:
    Transaction(Database& db, Access access) : db_(db) { db_.begin(access); }
    ~Transaction() {
        if (!done_) {
            try {
                db_.rollback();
            } catch (...) {
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        db_.commit();
        done_ = true;
    }

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace orv::backend
