#pragma once
// Minimal blocking HTTP client for the backend tests (libcurl).
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::backend::test {

struct HttpReply {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names lower-cased

    // The body as JSON; fails the test when it is not JSON.
    nlohmann::json json() const;
    std::string header(const std::string& lower_name) const;
};

using HeaderList = std::vector<std::string>;  // "Name: value"

HttpReply http(const std::string& method, const std::string& url, const std::string& body = "",
               const HeaderList& headers = {});
HttpReply http_get(const std::string& url, const HeaderList& headers = {});
// POST with Content-Type application/json.
HttpReply http_post(const std::string& url, const nlohmann::json& body, const HeaderList& headers = {});

std::string bearer(const std::string& token);

}  // namespace orv::backend::test
