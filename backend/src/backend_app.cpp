/*
 * Wires the service together and carries each request from the HTTP server to its endpoint.
 * Construction makes the parts that need no port: schema, connection pool, mailer and hashing
 * workers. start() then binds, since the demo links and the Service need the public URL, registers
 * the endpoints and only then serves. From there handle() matches a route, borrows a connection
 * for the whole call and picks the transaction by the route's mode.
 */
#include "backend_app.hpp"

#include <filesystem>
#include <thread>

#include "credentials.hpp"
#include "demo_catalogue.hpp"
#include "endpoints/endpoints.hpp"
#include "postgresql_database.hpp"
#include "schema.hpp"
#include "sqlite_database.hpp"
#include "transaction_runner.hpp"

namespace orv::backend {
namespace {

// A non-empty database_url selects PostgreSQL, otherwise a SQLite file in the data folder. The
// lambdas capture by value because the pool keeps the opener and calls it later.
ConnectionPool::Opener opener_for(const Settings& settings) {
    if (!settings.database_url.empty())
        return [url = settings.database_url] { return std::make_unique<PostgresqlDatabase>(url); };
    return [file = settings.data_dir / "orv-backend.sqlite3"] { return std::make_unique<SqliteDatabase>(file); };
}

std::size_t hash_workers(const Settings& settings) {
    if (settings.hash_workers > 0) return static_cast<std::size_t>(settings.hash_workers);
    // hardware_concurrency() may answer 0 when the count is unknown, hence the fallback to one
    // worker.
    unsigned processors = std::thread::hardware_concurrency();
    return processors ? processors : 1;
}

}  // namespace

std::string base_url_for(const std::string& host, std::uint16_t port) {
    std::string shown = host;
    if (shown.empty() || shown == "0.0.0.0") shown = "127.0.0.1";
    else if (shown == "::") shown = "::1";
    if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
    return "http://" + shown + ":" + std::to_string(port);
}

BackendApp::BackendApp(Settings settings)
    : settings_(std::move(settings)),
      server_([this](const Request& r) { return handle(r); }, settings_.max_body_bytes,
              static_cast<unsigned>(settings_.serving_threads)) {
    init_credentials();
    // Creates the data folder too, which must exist before SQLite opens its file in it.
    std::filesystem::create_directories(settings_.data_dir / "files");
    // One connection per serving thread, one for housekeeping.
    connections_ = std::make_unique<ConnectionPool>(opener_for(settings_),
                                                    static_cast<std::size_t>(settings_.serving_threads) + 1);
    {
        auto db = connections_->acquire();
        first_start_ = migrate_schema(*db);
    }
    mailer_ = make_mailer(settings_);
    hashing_ = std::make_unique<HashingPool>(hash_workers(settings_));
}

BackendApp::~BackendApp() { stop(); }

std::string BackendApp::start() {
    std::uint16_t port = server_.bind(settings_.listen_host, settings_.listen_port);
    std::string url = base_url_for(settings_.listen_host, port);
    std::string public_url = settings_.public_url.empty() ? url : settings_.public_url;
    while (!public_url.empty() && public_url.back() == '/') public_url.pop_back();

    {
        auto db = connections_->acquire();
        prepare_demo_data(*db, settings_, public_url, first_start_);
    }
    // The hash of a random token is the dummy that login verifies against when no account matches.
    service_ = std::make_unique<Service>(Service{settings_, *mailer_, *hashing_, hash_password(new_token()), public_url});
    add_status_endpoints(router_, *service_);
    add_auth_endpoints(router_, *service_);
    add_notification_endpoints(router_, *service_);
    add_friend_endpoints(router_, *service_);
    add_progress_endpoints(router_, *service_);
    add_admin_endpoints(router_, *service_);
    add_file_endpoints(router_, *service_);
    housekeeping_ = std::make_unique<Housekeeping>(*connections_, settings_);
    server_.serve();
    return url;
}

void BackendApp::stop() {
    // Requests stop before housekeeping does; the destructor runs this as well.
    server_.stop();
    housekeeping_.reset();
}

Response BackendApp::handle(const Request& request) {
    Router::Match match = router_.match(request);
    // Unmatched requests are answered without taking a connection from the pool.
    if (!match.route) return match.reply;
    const Router::Route& route = *match.route;
    try {
        auto db = connections_->acquire();
        if (route.mode == RouteMode::own) return route.endpoint(request, *db);
        Access access = route.mode == RouteMode::read ? Access::read : Access::write;
        // An ApiError leaves in_transaction as an exception, so the endpoint's writes are rolled
        // back before the catch below turns it into a reply.
        return in_transaction(*db, access, [&] { return route.endpoint(request, *db); });
    } catch (const ApiError& refused) {
        return refused.reply();
    }
}

}  // namespace orv::backend
