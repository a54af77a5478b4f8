/*
 * Sends one request through libcurl and collects status, headers and body in an HttpReply. The GET
 * and POST helpers both go through http(), which sets up a new handle for each call and blocks
 * until the transfer ends. A transfer that fails marks the running test as failed and leaves the
 * status at 0, so callers still get a reply to compare.
 */
#include "http_client.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace orv::backend::test {

nlohmann::json HttpReply::json() const {
    // The last argument turns exceptions off: bad input gives a discarded value, which is reported
    // together with the body.
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) ADD_FAILURE() << "reply is not JSON: " << body;
    return value;
}

// The name must be given in lower case, as the map stores it; a missing header and an empty one
// both give "".
std::string HttpReply::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

HttpReply http(const std::string& method, const std::string& url, const std::string& body,
               const HeaderList& headers) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());

    // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs. The body may arrive in several pieces, hence append; returning any other count would
    // make libcurl abort.
    auto on_body = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        static_cast<HttpReply*>(user)->body.append(data, size * count);
        return size * count;
    };
    auto on_header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        std::string line(data, size * count);
        auto colon = line.find(':');
        // The status line and the closing blank line have no colon and are skipped. "Retry-After:
        // 60" with its line end becomes "retry-after" with the value "60"; for a repeated header
        // the last value stays.
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            static_cast<HttpReply*>(user)->headers[name] = value;
        }
        return size * count;
    };

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Without NOBODY, libcurl would wait for the body that the Content-Length of a HEAD reply
    // announces.
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // A POST sets its fields even when empty, so it goes out with a length of 0. libcurl does not
    // copy the data, so `body` must live until the transfer is done.
    if (!body.empty() || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    else ADD_FAILURE() << method << ' ' << url << ": " << curl_easy_strerror(rc);
    // libcurl uses the header list during the transfer without copying it, so it is freed only
    // afterwards.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

HttpReply http_get(const std::string& url, const HeaderList& headers) {
    return http("GET", url, "", headers);
}

HttpReply http_post(const std::string& url, const nlohmann::json& body, const HeaderList& headers) {
    HeaderList all = headers;
    all.push_back("Content-Type: application/json");
    return http("POST", url, body.dump(), all);
}

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

}  // namespace orv::backend::test
