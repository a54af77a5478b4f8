// ping_server and fetch_config: one GET each against the backend, with a fresh HTTP
// client per call and a 15-second limit. Both run on the concurrent lane.
#include <curl/curl.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "charset_decode.hpp"
#include "commands.hpp"

namespace orv {
namespace {

constexpr long kRequestLimitMs = 15000;

std::string endpoint(std::string url, const char* path) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + path;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// A new client for one GET: redirects followed, the system CA store (libcurl's
// default), the 15-second limit over the whole request.
Curl make_client(const std::string& url, char* errorBuffer) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return nullptr;
    Curl curl(curl_easy_init());
    if (!curl) return nullptr;
    CURL* c = curl.get();
    errorBuffer[0] = '\0';
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    return curl;
}

std::string client_error(CURLcode code, const char* errorBuffer) {
    return errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
}

const char* kClientSetupError = "cannot create the HTTP client";

CommandResult probe(const std::string& url) {
    char errorBuffer[CURL_ERROR_SIZE];
    Curl curl = make_client(url, errorBuffer);
    if (!curl) return CommandResult::failure(kClientSetupError);
    // The body is not read: the first body bytes end the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                     +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    bool answered = code == CURLE_OK || (code == CURLE_WRITE_ERROR && status != 0);
    return CommandResult::success(answered && status >= 200 && status <= 299);
}

// Probes of one address that overlap share one request: a ping_server for an address
// whose probe is still waiting gets that probe's answer instead of starting another.
std::mutex pendingProbesMutex;
std::map<std::string, std::shared_future<CommandResult>> pendingProbes;

CommandResult ping_server(const nlohmann::json& args, CommandContext&) {
    const std::string url = endpoint(args.at("url").get<std::string>(), "/ping");
    std::promise<CommandResult> mine;
    std::shared_future<CommandResult> joined;
    {
        std::lock_guard lock(pendingProbesMutex);
        if (auto it = pendingProbes.find(url); it != pendingProbes.end()) joined = it->second;
        else pendingProbes.emplace(url, mine.get_future().share());
    }
    if (joined.valid()) return joined.get();
    CommandResult result;
    try {
        result = probe(url);
    } catch (const std::exception& e) {  // the joined callers must still get an answer
        result = CommandResult::failure(e.what());
    }
    {
        std::lock_guard lock(pendingProbesMutex);
        pendingProbes.erase(url);
    }
    mine.set_value(result);
    return result;
}

CommandResult fetch_config(const nlohmann::json& args, CommandContext&) {
    char errorBuffer[CURL_ERROR_SIZE];
    Curl curl = make_client(endpoint(args.at("url").get<std::string>(), "/config"), errorBuffer);
    if (!curl) return CommandResult::failure(kClientSetupError);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                     +[](char* data, size_t size, size_t n, void* out) -> size_t {
                         static_cast<std::string*>(out)->append(data, size * n);
                         return size * n;
                     });
    CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) return CommandResult::failure(client_error(code, errorBuffer));
    const char* contentType = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &contentType);
    return CommandResult::success(decode_to_utf8(body, charset_of(contentType ? contentType : "")));
}

}  // namespace

void register_server_probe_commands(CommandTable& table) {
    table.add({"ping_server", Lane::Concurrent, {{"url", ArgType::Text}}, ping_server});
    table.add({"fetch_config", Lane::Concurrent, {{"url", ArgType::Text}}, fetch_config});
}

}  // namespace orv
