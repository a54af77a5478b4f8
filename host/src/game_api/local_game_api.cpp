#include "game_api/local_game_api.hpp"

#include <microhttpd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "game_api/game_api_routes.hpp"
#include "platform/socket_address.hpp"

namespace orv {
namespace {

// What the service keeps about the request a connection is sending. Created when the
// connection opens, reset at every request line, freed when the connection closes.
struct ConnectionState {
    std::string target;  // the request target exactly as sent, query included
    bool headersSeen = false;
    bool readsBody = false;
    bool bodyTooLarge = false;
    std::string body;
};

std::optional<std::string> header_value(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The Content-Length the client announced; 0 when absent (chunked or no body).
std::size_t announced_length(MHD_Connection* connection) {
    const auto value = header_value(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!value) return 0;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error == std::errc::result_out_of_range) return SIZE_MAX;
    return error == std::errc() ? length : 0;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Two Content-Length fields that disagree leave the body's end ambiguous; HTTP
// requires such a request to be refused, while libmicrohttpd silently uses the first.
bool has_conflicting_lengths(MHD_Connection* connection) {
    struct Seen {
        std::optional<std::string> first;
        bool conflict = false;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) {
            auto& s = *static_cast<Seen*>(cls);
            if (!equals_ignoring_ascii_case(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) return MHD_YES;
            if (!s.first) s.first = value;
            else if (*s.first != value) s.conflict = true;
            return MHD_YES;
        },
        &seen);
    return seen.conflict;
}

MHD_Result send_reply(MHD_Connection* connection, const GameApiReply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    for (const auto& header : kGameApiHeaders) {
        MHD_add_response_header(response, header.name, header.value);
    }
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

struct LocalGameApi::Callbacks {
    static void on_connection(void*, MHD_Connection*, void** socketContext,
                              MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *socketContext = new ConnectionState();
        } else {
            delete static_cast<ConnectionState*>(*socketContext);
            *socketContext = nullptr;
        }
    }

    // Sees the request target before libmicrohttpd splits and decodes it; the routes
    // match on the target as sent.
    static void* on_request_line(void*, const char* uri, MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* state = info ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
        if (!state) return nullptr;
        *state = ConnectionState{};
        state->target = uri;
        return state;
    }

    static MHD_Result on_request(void* cls, MHD_Connection* connection, const char*,
                                 const char* method, const char*, const char* uploadData,
                                 std::size_t* uploadSize, void** requestContext) {
        auto& api = *static_cast<LocalGameApi*>(cls);
        auto* state = static_cast<ConnectionState*>(*requestContext);
        if (!state) return MHD_NO;

        if (!state->headersSeen) {
            // First call: headers complete, body not read yet. Refusing here means a
            // client that asked for 100-continue never gets it.
            state->headersSeen = true;
            if (auto refusal = refuse_foreign_request(
                    method, state->target, header_value(connection, MHD_HTTP_HEADER_HOST),
                    header_value(connection, MHD_HTTP_HEADER_ORIGIN), api.port_.load())) {
                return send_reply(connection, *refusal);
            }
            if (has_conflicting_lengths(connection)) return send_reply(connection, bad_request_reply());
            state->readsBody = is_achievement_report(method, state->target);
            if (state->readsBody && announced_length(connection) > api.limits_.maxBodyBytes) {
                return send_reply(connection, body_too_large_reply());
            }
            return MHD_YES;
        }

        if (*uploadSize != 0) {
            // Bodies of other routes are ignored; an oversized report is drained and
            // dropped so the client still gets its 413.
            if (state->readsBody && !state->bodyTooLarge) {
                if (state->body.size() + *uploadSize > api.limits_.maxBodyBytes) {
                    state->bodyTooLarge = true;
                    std::string().swap(state->body);
                } else {
                    state->body.append(uploadData, *uploadSize);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }

        if (state->bodyTooLarge) return send_reply(connection, body_too_large_reply());
        return send_reply(connection, answer_game_api_request(method, state->target, state->body,
                                                              api.auth_, api.events_));
    }
};

LocalGameApi::LocalGameApi(AuthState& auth, EventSink& events, GameApiLimits limits)
    : auth_(auth), events_(events), limits_(limits) {}

LocalGameApi::~LocalGameApi() {
    if (daemon_) MHD_stop_daemon(daemon_);
}

bool LocalGameApi::start() {
    if (daemon_) return true;
    const platform::SocketAddress address = platform::loopback_ipv4(limits_.port);

    // Known before the first request when the port is fixed; an ephemeral port is
    // read back below, before anyone can know where to connect.
    port_.store(limits_.port);
    // No MHD_USE_ERROR_LOG: the service writes nothing to the console.
    daemon_ = MHD_start_daemon(
        MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD, limits_.port, nullptr, nullptr,
        &Callbacks::on_request, this,
        MHD_OPTION_SOCK_ADDR, static_cast<const sockaddr*>(address.data()),
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
        MHD_OPTION_CONNECTION_LIMIT, limits_.connectionLimit,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::on_connection, this,
        MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::on_request_line, this,
        MHD_OPTION_END);
    if (!daemon_) {
        port_.store(0);
        return false;
    }

    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_.store(info ? info->port : limits_.port);
    return true;
}

void start_local_game_api(AuthState& auth, EventSink& events) {
    auto api = std::make_unique<LocalGameApi>(auth, events);
    // Nobody stops the service; it serves until the process ends.
    if (api->start()) api.release();
}

}  // namespace orv
