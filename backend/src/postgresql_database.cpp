/*
 * Runs SQL on a PostgreSQL server through one libpq connection. The SQL arrives with ? marks;
 * prepare() rewrites them, prepares the text on the server once per connection and hands out a
 * statement object that collects values and executes at its first step(). Failures end in a
 * DatabaseError that says whether running the transaction again can help. A unit of work starts
 * with begin(), the one place where a lost connection is replaced. Statement objects borrow the
 * connection and must not outlive the database object.
 */
#include "postgresql_database.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

namespace orv::backend {
namespace {

// SQLSTATEs after which running the whole transaction again can succeed:
// serialization_failure, deadlock_detected, and unique_violation (two instances
// inserting the same key at once; the next attempt sees the winner's row and answers
// from it).
bool retryable_state(const char* state) {
    if (!state) return false;
    std::string s = state;
    return s == "40001" || s == "40P01" || s == "23505";
}

// Without a result, only the connection's own message is left to report. A lost connection counts
// as retryable whatever the SQLSTATE, because the next begin() reconnects.
[[noreturn]] void fail(PGconn* conn, const PGresult* result, const std::string& what) {
    std::string message = result ? PQresultErrorMessage(result) : "";
    if (message.empty()) message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    bool lost = PQstatus(conn) == CONNECTION_BAD;
    bool retry = lost || (result && retryable_state(PQresultErrorField(result, PG_DIAG_SQLSTATE)));
    throw DatabaseError(what + ": " + message, retry);
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

void expect_ok(PGconn* conn, const Result& result, const std::string& what) {
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(conn, result.get(), what);
}

// "?" marks become $1, $2, ... outside quoted literals and identifiers. Returns the
// number of parameters.
int number_parameters(std::string_view sql, std::string& out) {
    int count = 0;
    // The quote character now open, or 0 outside quotes; only the same character closes it. For
    // example, a = ? AND b = '?' becomes a = $1 AND b = '?' with a count of 1.
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            // A doubled quote inside a literal closes it and reopens it at once, so the text after
            // it still counts as quoted.
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += "$" + std::to_string(++count);
        } else {
            out += c;
        }
    }
    return count;
}

class PostgresqlStatement : public StatementImpl {
public:
    PostgresqlStatement(PGconn* conn, std::string name, int parameters)
        : conn_(conn), name_(std::move(name)), values_(static_cast<std::size_t>(parameters)) {}

    void bind_text(int index, const std::string& text) override { slot(index) = text; }
    void bind_integer(int index, std::int64_t number) override { slot(index) = std::to_string(number); }
    void bind_null(int index) override { slot(index).reset(); }

    // The first call executes, so every value must be bound before it; later bindings do not
    // change the stored result. With two rows, row_ goes from -1 to 0, 1 and then 2, where further
    // calls keep returning false.
    bool step() override {
        if (!result_) execute();
        if (row_ + 1 >= PQntuples(result_.get())) {
            row_ = PQntuples(result_.get());
            return false;
        }
        ++row_;
        return true;
    }
    std::int64_t affected_rows() const override {
        // PQcmdTuples gives an empty string for commands that count no rows; that reads as 0.
        const char* n = result_ ? PQcmdTuples(result_.get()) : "";
        return *n ? std::strtoll(n, nullptr, 10) : 0;
    }
    // Columns count from 0, while parameters count from 1. Valid only after step() returned true.
    // NULL reads as empty text, so is_null() is needed to tell the two apart.
    std::string text(int column) const override {
        return std::string(PQgetvalue(result_.get(), row_, column),
                           static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
    }
    std::int64_t integer(int column) const override {
        return std::strtoll(PQgetvalue(result_.get(), row_, column), nullptr, 10);
    }
    bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }

private:
    std::optional<std::string>& slot(int index) {
        if (index < 1 || index > static_cast<int>(values_.size()))
            throw DatabaseError("parameter " + std::to_string(index) + " out of range", false);
        return values_[static_cast<std::size_t>(index - 1)];
    }

    void execute() {
        std::vector<const char*> pointers;
        // The pointers borrow from values_, which must stay unchanged until the call below
        // returns; a null pointer is sent as SQL NULL.
        for (const auto& v : values_) pointers.push_back(v ? v->c_str() : nullptr);
        result_ = Result(PQexecPrepared(conn_, name_.c_str(), static_cast<int>(pointers.size()),
                                        pointers.data(), nullptr, nullptr, 0),
                         &PQclear);
        expect_ok(conn_, result_, "statement failed");
    }

    PGconn* conn_;
    std::string name_;
    // An empty optional means NULL, which is also what a parameter that was never bound is sent
    // as.
    std::vector<std::optional<std::string>> values_;
    Result result_{nullptr, &PQclear};
    int row_ = -1;
};

}  // namespace

bool is_postgresql_url(const std::string& text) {
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

PostgresqlDatabase::PostgresqlDatabase(const std::string& url) {
    conn_ = PQconnectdb(url.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // The destructor does not run when a constructor throws, so the connection is released
        // here. The message is copied before this, since PQfinish frees the buffer it came from.
        PQfinish(conn_);
        conn_ = nullptr;
        throw DatabaseError("cannot connect to PostgreSQL: " + message, false);
    }
    PQsetClientEncoding(conn_, "UTF8");
    exec("SET client_min_messages = warning");
}

PostgresqlDatabase::~PostgresqlDatabase() { PQfinish(conn_); }

void PostgresqlDatabase::reconnect_if_lost() {
    if (PQstatus(conn_) == CONNECTION_OK) return;
    // Prepared statements end with their server session; names kept from the old one would make
    // later executions fail.
    prepared_.clear();
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) fail(conn_, nullptr, "PostgreSQL connection lost");
    PQsetClientEncoding(conn_, "UTF8");
}

Statement PostgresqlDatabase::prepare(std::string_view sql) {
    auto known = prepared_.find(sql);
    if (known == prepared_.end()) {
        std::string numbered;
        int parameters = number_parameters(sql, numbered);
        // The name carries the parameter count, so a cached text need not be scanned again: the
        // third statement, with two marks, is s3_2, and the atoi below reads back the 2.
        std::string name = "s" + std::to_string(prepared_.size() + 1) + "_" + std::to_string(parameters);
        // No parameter types are given, so the server infers them from the SQL; this is what lets
        // numbers be sent as text.
        Result result(PQprepare(conn_, name.c_str(), numbered.c_str(), 0, nullptr), &PQclear);
        expect_ok(conn_, result, "cannot prepare statement");
        known = prepared_.emplace(std::string(sql), name).first;
    }
    const std::string& name = known->second;
    int parameters = std::atoi(name.c_str() + name.rfind('_') + 1);
    return Statement(std::make_unique<PostgresqlStatement>(conn_, name, parameters));
}

void PostgresqlDatabase::exec(const std::string& sql) {
    Result result(PQexec(conn_, sql.c_str()), &PQclear);
    expect_ok(conn_, result, "SQL failed");
}

void PostgresqlDatabase::begin(Access access) {
    // Reconnecting belongs between transactions: a new session in the middle of one would have
    // lost its earlier statements.
    reconnect_if_lost();
    exec(access == Access::write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                 : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

// A serialization conflict can show up as late as COMMIT; going through exec() makes it a
// retryable error like any other.
void PostgresqlDatabase::commit() { exec("COMMIT"); }

void PostgresqlDatabase::rollback() { exec("ROLLBACK"); }

}  // namespace orv::backend
