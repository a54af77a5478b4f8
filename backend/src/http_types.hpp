#pragma once
// The service's view of one HTTP exchange: a complete request in, a reply out.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::backend {

struct Request {
    std::string method;                          // "GET", "POST", "OPTIONS", ...
    std::string path;                            // decoded path without the query
    std::map<std::string, std::string> query;    // decoded query arguments
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string peer_address;  // numeric address of the connection's other end

    // The header's value, or nullopt when absent; `name` is matched case-insensitively.
    std::optional<std::string> header(std::string name) const;
    std::optional<std::string> query_value(const std::string& name) const;
};

// A file sent as the reply body, whole or as one byte range.
struct FileBody {
    int fd = -1;  // owned by the reply once handed to the server
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::optional<FileBody> file;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(int status, const nlohmann::json& value);
    // No body at all (204 and preflight replies).
    static Response empty(int status);
    // {"error": message} with the given status.
    static Response error(int status, const std::string& message);
    // The same, with "Retry-After: seconds" (429 and 503 replies).
    static Response error(int status, const std::string& message, int retry_after_seconds);
};

// Thrown by endpoint code to refuse a request; becomes Response::error(status, message)
// and rolls back everything the request changed.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message, int retry_after_seconds = 0)
        : std::runtime_error(message), status_(status), retry_after_(retry_after_seconds) {}
    int status() const { return status_; }
    int retry_after_seconds() const { return retry_after_; }  // 0: no Retry-After
    Response reply() const;

private:
    int status_;
    int retry_after_;
};

}  // namespace orv::backend
