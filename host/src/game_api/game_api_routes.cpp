#include "game_api/game_api_routes.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "http/status_text.hpp"

namespace orv {
namespace {

using nlohmann::json;

constexpr std::string_view kPingBody = R"({"ok":true,"launcher":"ORV Launcher"})";
constexpr std::string_view kNotFoundBody = R"({"error":"Not found"})";
constexpr std::string_view kNotSignedInBody = R"({"ok":false,"error":"Не авторизован в ORV Launcher"})";
constexpr std::string_view kNewReportBody = R"({"ok":true,"new":true})";
constexpr std::string_view kAlreadyEarnedBody = R"({"ok":true,"new":false,"reason":"already_earned"})";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Whether a Host value is `name` (without case), alone or with ":" and the port.
bool names_loopback(std::string_view host, std::string_view name, std::string_view port) {
    if (host.size() < name.size() || !equals_ignoring_case(host.substr(0, name.size()), name)) return false;
    const std::string_view rest = host.substr(name.size());
    return rest.empty() || (rest.size() == port.size() + 1 && rest.front() == ':' && rest.substr(1) == port);
}

// A JSON string literal with the standard escaping. The texts come from the page
// and are valid UTF-8; anything else is replaced rather than dropping the reply.
std::string json_string(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// nlohmann's serializer validates UTF-8 strictly (overlong forms, surrogates and
// truncated sequences included) and reports a type error on invalid input.
bool is_valid_utf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// A report that carries an id: a JSON object body with a non-empty JSON string
// member `id`. Nothing for any other body.
std::optional<json> report_with_id(const std::string& body) {
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    const auto it = parsed.find("id");
    if (it == parsed.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return parsed;
}

// Which game reports: the report's own `gameId`, else the running game started last.
std::optional<std::uint32_t> reporting_game(const json& report, const progress::Progress& progress) {
    const auto it = report.find("gameId");
    if (it != report.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= 0xFFFFFFFFu)
        return it->get<std::uint32_t>();
    return progress.playtime.latest_running_game();
}

GameApiReply sign_in_reply(AuthState& auth) {
    const std::optional<SignedInPlayer> player = auth.session.get();
    if (!player) return {200, std::string(kNotSignedInBody)};
    return {200, R"({"ok":true,"username":)" + json_string(player->username) + R"(,"token":)" +
                     json_string(player->token) + "}"};
}

GameApiReply achievement_reply(const std::string& received, AuthState& auth, EventSink& events,
                               progress::Progress& progress) {
    const std::string body = is_valid_utf8(received) ? received : std::string();
    if (const std::optional<json> report = report_with_id(body)) {
        const std::optional<SignedInPlayer> player = auth.session.get();
        if (!player) return {200, std::string(kAlreadyEarnedBody)};
        // Kept across restarts: an id once earned is never new again for this player and game.
        if (!progress.achievements.record(player->username, reporting_game(*report, progress), *report))
            return {200, std::string(kAlreadyEarnedBody)};
    }
    events.emit("achievement", json(body));
    return {200, std::string(kNewReportBody)};
}

}  // namespace

std::optional<GameApiReply> refuse_foreign_request(std::string_view method, std::string_view target,
                                                   const std::optional<std::string>& host,
                                                   const std::optional<std::string>& origin,
                                                   std::uint16_t port) {
    const GameApiReply forbidden{403, R"({"error":"Forbidden"})"};
    // Only HTTP/1.0 clients may omit Host, and no browser does; such a request is a
    // local program's and passes. A browser leaves the port out of Host only for the
    // scheme's default port, which is not where the service listens, so a bare
    // "127.0.0.1" or "localhost" comes from a hand-written client and passes too.
    if (host) {
        const std::string portText = std::to_string(port);
        if (!names_loopback(*host, "127.0.0.1", portText) && !names_loopback(*host, "localhost", portText))
            return forbidden;
    }
    if (origin && method == "GET" && starts_with(target, "/auth")) return forbidden;
    return std::nullopt;
}

bool is_achievement_report(std::string_view method, std::string_view target) {
    return method == "POST" && starts_with(target, "/achievement");
}

GameApiReply framing_error_reply(unsigned status) {
    switch (status) {
        case 400: return {400, R"({"error":"Bad request"})"};
        case 413: return {413, R"({"error":"Payload too large"})"};
        default: return {status, "{\"error\":" + json_string(http::reason_phrase(status)) + "}"};
    }
}

GameApiReply answer_game_api_request(std::string_view method, std::string_view target,
                                     const std::string& body, AuthState& auth,
                                     EventSink& events, progress::Progress& progress) {
    if (method == "OPTIONS") return {204, ""};
    if (method == "GET" && starts_with(target, "/ping")) return {200, std::string(kPingBody)};
    if (method == "GET" && starts_with(target, "/auth")) return sign_in_reply(auth);
    if (is_achievement_report(method, target)) return achievement_reply(body, auth, events, progress);
    return {404, std::string(kNotFoundBody)};
}

}  // namespace orv
