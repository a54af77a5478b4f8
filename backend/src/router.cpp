/*
 * Keeps the endpoints in the order they were added and walks that list for each request. The first
 * entry that fits both path and method wins, so an exact path has to be added before a prefix that
 * covers it to take precedence.
 */
#include "router.hpp"

namespace orv::backend {

void Router::add(std::string method, std::string path, RouteMode mode, Endpoint endpoint) {
    routes_.push_back({std::move(method), std::move(path), false, mode, std::move(endpoint)});
}

void Router::add_prefix(std::string method, std::string prefix, RouteMode mode, Endpoint endpoint) {
    routes_.push_back({std::move(method), std::move(prefix), true, mode, std::move(endpoint)});
}

// The returned route points into routes_, and adding another route can move the elements; fill the
// table before matching.
Router::Match Router::match(const Request& request) const {
    if (request.method == "OPTIONS") return {nullptr, Response::empty(204)};

    // HEAD is answered like GET; the server leaves the body out.
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    bool path_known = false;
    for (const Route& route : routes_) {
        bool matches = route.prefix ? request.path.rfind(route.path, 0) == 0 : request.path == route.path;
        if (!matches) continue;
        path_known = true;
        if (route.method == method) return {&route, {}};
    }
    if (path_known) return {nullptr, Response::error(405, "Метод не поддерживается")};
    return {nullptr, Response::error(404, "Не найдено")};
}

}  // namespace orv::backend
