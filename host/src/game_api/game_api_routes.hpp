#pragma once
// What the loopback game API answers: the route table, the sign-in reply, the
// achievement report and the access guard against web pages. No HTTP plumbing here;
// the server layer hands in finished requests one at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth_state.hpp"
#include "event_sink.hpp"
#include "progress/progress.hpp"

namespace orv {

struct GameApiReply {
    unsigned status = 200;
    std::string body;
};

// The four header fields every reply of the service carries.
struct GameApiHeader {
    const char* name;
    const char* value;
};
inline constexpr GameApiHeader kGameApiHeaders[] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Headers", "Content-Type"},
    {"Content-Type", "application/json"},
};

// Web pages must not reach the service: a browser always names the page's own host in
// Host (DNS rebinding) and sends Origin on cross-site reads, while native games do
// neither. Host must be 127.0.0.1 or localhost, with the service's port or none. Returns the 403 reply when the request is refused. `host` and `origin` are
// the header values, unset when absent; `port` is the port the service listens on.
std::optional<GameApiReply> refuse_foreign_request(std::string_view method, std::string_view target,
                                                   const std::optional<std::string>& host,
                                                   const std::optional<std::string>& origin,
                                                   std::uint16_t port);

// Whether the request is an achievement report, the only route that reads its body.
bool is_achievement_report(std::string_view method, std::string_view target);

// The reply to a request the server layer refuses before the routes see it: 400 for
// malformed or ambiguous framing, 413 for a report body over the size limit, 414,
// 431, 501 or 505. Nothing is emitted.
GameApiReply framing_error_reply(unsigned status);

// Answers one complete request by the route table. `target` is the request target as
// sent (path and query). May emit the `achievement` event, never under a lock. An
// accepted achievement is kept in `progress` for the signed-in player and the game
// that reports it: the report's `gameId` when it names one, else the running game
// started last.
GameApiReply answer_game_api_request(std::string_view method, std::string_view target,
                                     const std::string& body, AuthState& auth,
                                     EventSink& events, progress::Progress& progress);

}  // namespace orv
