#pragma once
// The engine for more than one machine: a PostgreSQL server reached with libpq, so that
// several service instances can share players, sessions, codes and content. Write
// transactions are SERIALIZABLE; a conflict with another instance surfaces as a
// retryable DatabaseError and the caller runs the transaction again.
#include <map>
#include <string>

#include "database.hpp"

struct pg_conn;

namespace orv::backend {

// True for postgresql:// and postgres:// connection URLs.
bool is_postgresql_url(const std::string& text);

class PostgresqlDatabase : public Database {
public:
    // Connects with a libpq connection URL; throws DatabaseError with the reason.
    explicit PostgresqlDatabase(const std::string& url);
    ~PostgresqlDatabase() override;

    Engine engine() const override { return Engine::postgresql; }
    Statement prepare(std::string_view sql) override;
    void exec(const std::string& sql) override;
    void begin(Access access) override;
    void commit() override;
    void rollback() override;

private:
    // Reconnects when the server dropped the connection (restart, fail-over).
    void reconnect_if_lost();

    pg_conn* conn_ = nullptr;
    // Server-side prepared statements of this connection, by their SQL text.
    std::map<std::string, std::string, std::less<>> prepared_;
};

}  // namespace orv::backend
