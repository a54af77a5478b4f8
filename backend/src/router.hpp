#pragma once
// Method and exact-path table of the service's endpoints, plus path prefixes for
// folders of files. Answers preflights for every path, 404 for unknown paths and 405
// for a known path asked with another method.
#include <functional>
#include <string>
#include <vector>

#include "http_types.hpp"

namespace orv::backend {

class Router {
public:
    using Endpoint = std::function<Response(const Request&)>;

    void add(std::string method, std::string path, Endpoint endpoint);
    // Every path that starts with `prefix` (for example "/files/"); the endpoint sees
    // the whole path.
    void add_prefix(std::string method, std::string prefix, Endpoint endpoint);

    Response dispatch(const Request& request) const;

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix;
        Endpoint endpoint;
    };
    std::vector<Route> routes_;
};

}  // namespace orv::backend
