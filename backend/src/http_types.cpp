/*
 * Implements the lookups on a request and the ways to build a reply. The error replies all go
 * through json(), and a thrown ApiError ends up as one of them, so clients see one error format.
 */
#include "http_types.hpp"

#include <algorithm>
#include <cctype>

namespace orv::backend {

std::optional<std::string> Request::header(std::string name) const {
    // The stored names are lower-cased already, so only the name asked for needs converting.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::query_value(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

Response Response::json(int status, const nlohmann::json& value) {
    Response r;
    r.status = status;
    // dump() throws if a string in the value is not valid UTF-8.
    r.body = value.dump();
    return r;
}

Response Response::empty(int status) {
    Response r;
    r.status = status;
    // An empty type makes the server leave out the Content-Type header.
    r.content_type.clear();
    return r;
}

Response Response::error(int status, const std::string& message) {
    return json(status, nlohmann::json{{"error", message}});
}

Response Response::error(int status, const std::string& message, int retry_after_seconds) {
    Response r = error(status, message);
    r.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds));
    return r;
}

Response ApiError::reply() const {
    // Zero means that no Retry-After was asked for.
    if (retry_after_ > 0) return Response::error(status_, what(), retry_after_);
    return Response::error(status_, what());
}

}  // namespace orv::backend
