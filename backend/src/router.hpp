#pragma once
// Method and exact-path table of the service's endpoints, plus path prefixes for
// folders of files. Answers preflights for every path, 404 for unknown paths and 405
// for a known path asked with another method.
#include <functional>
#include <string>
#include <vector>

#include "database.hpp"
#include "http_types.hpp"

namespace orv::backend {

// How an endpoint uses the database: inside one read-only or read-write transaction
// that the caller opens (and runs again after a conflict), or on its own (sign-in and
// registration, which hash passwords between short transactions; file downloads).
enum class RouteMode { read, write, own };

class Router {
public:
    using Endpoint = std::function<Response(const Request&, Database&)>;

    struct Route {
        std::string method;
        std::string path;
        bool prefix;
        RouteMode mode;
        Endpoint endpoint;
    };

    void add(std::string method, std::string path, RouteMode mode, Endpoint endpoint);
    // Every path that starts with `prefix` (for example "/files/"); the endpoint sees
    // the whole path.
    void add_prefix(std::string method, std::string prefix, RouteMode mode, Endpoint endpoint);

    // The route that serves the request; null with `reply` set for a preflight, an
    // unknown path or a method the path does not take.
    struct Match {
        const Route* route = nullptr;
        Response reply;
    };
    Match match(const Request& request) const;

private:
    std::vector<Route> routes_;
};

}  // namespace orv::backend
