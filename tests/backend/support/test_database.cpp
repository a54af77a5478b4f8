/*
 * Gives each test service its own storage, choosing the engine by one environment variable. With a
 * socket folder set, the constructor creates a database under a random name, the service gets its
 * URL as a flag, and the destructor drops it. Otherwise the name stays empty, and each method
 * takes that as the sign for SQLite.
 */
#include "test_database.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

namespace orv::backend::test {
namespace {

std::string socket_folder() {
    const char* dir = std::getenv("ORV_TEST_POSTGRESQL_SOCKET");
    return dir && *dir ? dir : "";
}

std::string url_of(const std::string& database) {
    // The part before the database name is left empty; the `host` parameter carries the socket
    // folder instead of a machine name.
    return "postgresql:///" + database + "?host=" + socket_folder() + "&user=orv";
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Connection connect(const std::string& database) {
    // PQconnectdb returns an object even when the connection fails, so it is owned first and
    // checked afterwards: the error text can be read and PQfinish still runs.
    Connection c(PQconnectdb(url_of(database).c_str()), &PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("test PostgreSQL server: " + std::string(PQerrorMessage(c.get())));
    return c;
}

Result run(PGconn* c, const std::string& sql) {
    Result r(PQexec(c, sql.c_str()), &PQclear);
    auto status = PQresultStatus(r.get());
    // Commands such as CREATE DATABASE end with COMMAND_OK, queries with TUPLES_OK, even when they
    // find no rows.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(r.get()));
    return r;
}

}  // namespace

bool TestDatabase::postgresql() { return !socket_folder().empty(); }

TestDatabase::TestDatabase() {
    if (!postgresql()) return;
    std::random_device seed;
    // The remainder keeps the number to at most 12 digits, and the name has only lower-case
    // letters, digits and underscores, so it can stand in SQL without quotes.
    name_ = "orv_test_" + std::to_string(std::mt19937_64(seed())() % 1000000000000ULL);
    // The new database does not exist yet, so the command is sent from the server's standard one.
    Connection admin = connect("postgres");
    run(admin.get(), "CREATE DATABASE " + name_);
}

TestDatabase::~TestDatabase() {
    if (name_.empty()) return;
    try {
        Connection admin = connect("postgres");
        // FORCE ends connections still open to the database, which would otherwise make the drop
        // fail. The command cannot come from a connection to that same database.
        run(admin.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
        // The server is thrown away after the run anyway.
    }
}

std::vector<std::string> TestDatabase::backend_args() const {
    if (name_.empty()) return {};
    return {"--database", url_of(name_)};
}

std::string TestDatabase::stored_text(const std::filesystem::path& data_dir) const {
    if (name_.empty()) {
        // Recent writes may still sit in the write-ahead log beside the file.
        std::string text;
        // A file that is missing, such as the log after a clean close, adds nothing to the text.
        for (const char* name : {"orv-backend.sqlite3", "orv-backend.sqlite3-wal"}) {
            std::ifstream in(data_dir / name, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
    Connection c = connect(name_);
    Result tables = run(c.get(), "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'");
    std::string text;
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        // Casting the row `t` to text gives all its columns in one string, for example (7,ann), so
        // no column names are needed. The quotes keep table names with capitals or reserved words
        // valid.
        Result rows = run(c.get(), "SELECT t::text FROM \"" + std::string(PQgetvalue(tables.get(), i, 0)) + "\" t");
        for (int r = 0; r < PQntuples(rows.get()); ++r) text += std::string(PQgetvalue(rows.get(), r, 0)) + "\n";
    }
    return text;
}

}  // namespace orv::backend::test
