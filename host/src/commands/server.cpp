// ping_server and fetch_config: one GET each against the backend, with a fresh HTTP
// client per call and a 15-second limit. Both run on the concurrent lane.
#include <future>
#include <mutex>
#include <string>

#include "commands/commands.hpp"
#include "http/charset_decode.hpp"
#include "http/http_client.hpp"

namespace orv {
namespace {

constexpr std::chrono::milliseconds kRequestLimit{15000};

http::Request backend_request(std::string url, const char* path) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    http::Request request;
    request.url = url + path;
    request.total_limit = kRequestLimit;
    return request;
}

// Whether the server answered with a 2xx status; the body is not read: its first bytes
// end the request.
class StatusOnly : public http::ResponseHandler {
public:
    bool on_head(const http::ResponseHead& head) override {
        status = head.status;
        return true;
    }
    bool on_body(const char*, std::size_t) override { return false; }
    int status = 0;
};

// The whole body and its content type.
class WholeBody : public http::ResponseHandler {
public:
    bool on_head(const http::ResponseHead& head) override {
        content_type = head.content_type;
        return true;
    }
    bool on_body(const char* data, std::size_t size) override {
        body.append(data, size);
        return true;
    }
    std::string content_type;
    std::string body;
};

CommandResult probe(const http::Request& request) {
    StatusOnly answer;
    const http::Result result = http::make_client()->perform(request, answer);
    const bool answered = answer.status != 0 && (result.end == http::Result::End::Complete ||
                                                 result.end == http::Result::End::Stopped);
    return CommandResult::success(answered && answer.status >= 200 && answer.status <= 299);
}

// Probes of one address that overlap share one request: a ping_server for an address
// whose probe is still waiting gets that probe's answer instead of starting another.
CommandResult ping_server(const nlohmann::json& args, CommandContext& ctx) {
    PendingProbes& pending = ctx.probes;
    const http::Request request = backend_request(args.at("url").get<std::string>(), "/ping");
    const std::string& url = request.url;
    std::promise<CommandResult> mine;
    std::shared_future<CommandResult> joined;
    {
        std::lock_guard lock(pending.mutex);
        if (auto it = pending.byUrl.find(url); it != pending.byUrl.end()) joined = it->second;
        else pending.byUrl.emplace(url, mine.get_future().share());
    }
    if (joined.valid()) return joined.get();
    CommandResult result;
    try {
        result = probe(request);
    } catch (const std::exception& e) {  // the joined callers must still get an answer
        result = CommandResult::failure(e.what());
    }
    {
        std::lock_guard lock(pending.mutex);
        pending.byUrl.erase(url);
    }
    mine.set_value(result);
    return result;
}

CommandResult fetch_config(const nlohmann::json& args, CommandContext&) {
    WholeBody answer;
    const http::Result result =
        http::make_client()->perform(backend_request(args.at("url").get<std::string>(), "/config"), answer);
    if (result.end != http::Result::End::Complete) return CommandResult::failure(result.error);
    return CommandResult::success(http::decode_to_utf8(answer.body, http::charset_of(answer.content_type)));
}

}  // namespace

void register_server_commands(CommandTable& table) {
    table.add({"ping_server", Lane::Concurrent, {{"url", ArgType::Text}}, ping_server});
    table.add({"fetch_config", Lane::Concurrent, {{"url", ArgType::Text}}, fetch_config});
}

}  // namespace orv
