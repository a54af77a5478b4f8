#pragma once
// The whole service: data folder, database connections, mailer, password hashing,
// endpoints and HTTP server.
#include <memory>
#include <string>

#include "connection_pool.hpp"
#include "hashing_pool.hpp"
#include "housekeeping.hpp"
#include "http_server.hpp"
#include "mailer.hpp"
#include "router.hpp"
#include "service.hpp"
#include "settings.hpp"

namespace orv::backend {

class BackendApp {
public:
    // Creates the data folder and opens (migrating) the database; throws
    // std::runtime_error with the reason.
    explicit BackendApp(Settings settings);
    ~BackendApp();

    // Binds the listen address, prepares the demo content and starts serving.
    // Returns the base URL the service answers on, e.g. http://127.0.0.1:3000.
    std::string start();
    void stop();

    // One request on a borrowed connection, in its own transaction (run again after a
    // conflict): everything it changed is kept when it returns a reply and rolled back
    // when it fails. Sign-in and registration manage their own transactions.
    Response handle(const Request& request);

private:
    Settings settings_;
    std::unique_ptr<ConnectionPool> connections_;
    bool first_start_ = false;
    std::unique_ptr<Mailer> mailer_;
    std::unique_ptr<HashingPool> hashing_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<Housekeeping> housekeeping_;
    Router router_;
    HttpServer server_;
};

// "http://HOST:PORT" for a listen host, with wildcard hosts turned into loopback.
std::string base_url_for(const std::string& host, std::uint16_t port);

}  // namespace orv::backend
