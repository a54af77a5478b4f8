#pragma once
// The whole service: data folder, database, mailer, endpoints and HTTP server.
#include <memory>
#include <string>

#include "database.hpp"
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

    // One request in its own transaction: everything it changed is kept when it
    // returns a reply and rolled back when it fails.
    Response handle(const Request& request);

private:
    Settings settings_;
    std::unique_ptr<Database> db_;
    bool first_start_ = false;
    std::unique_ptr<Mailer> mailer_;
    std::unique_ptr<Service> service_;
    Router router_;
    HttpServer server_;
};

// "http://HOST:PORT" for a listen host, with wildcard hosts turned into loopback.
std::string base_url_for(const std::string& host, std::uint16_t port);

}  // namespace orv::backend
