/*
 * Connects libmicrohttpd to the service's handler. bind() opens the listening socket, serve()
 * hands it to the library's threads, and the library then calls back several times per request:
 * once for the headers, then for pieces of the body, then once more when it is complete. Only that
 * last step builds a Request and calls the handler. The state between these calls hangs on a
 * per-request slot and is freed when the request ends.
 */
#include "http_server.hpp"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace orv::backend {
namespace {

constexpr const char* kTooLarge = "Слишком большой запрос";

// State of one request between libmicrohttpd's calls while its body arrives.
struct PendingRequest {
    std::string body;
    // Once set, the rest of the body is discarded and the request ends in a 413.
    bool too_large = false;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
    // Lower-casing here is what lets Request::header() look names up in any case. When a header is
    // repeated, the last value wins.
    if (key) (*headers)[lower(key)] = value ? value : "";
    return MHD_YES;
}

MHD_Result collect_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* args = static_cast<std::map<std::string, std::string>*>(cls);
    // Argument names keep their case, and the last of several equal names wins. An argument
    // without a value is stored as an empty string.
    if (key) (*args)[key] = value ? value : "";
    return MHD_YES;
}

std::string peer_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return {};
    const sockaddr* address = info->client_addr;
    socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST];
    // NI_NUMERICHOST gives the address in digits without a name lookup. A failure yields an empty
    // string rather than refusing the request.
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

void add_cors_headers(MHD_Response* response) {
    MHD_add_response_header(response, "Access-Control-Allow-Origin", "*");
    MHD_add_response_header(response, "Access-Control-Allow-Methods", "GET, POST, HEAD, OPTIONS");
    MHD_add_response_header(response, "Access-Control-Allow-Headers",
                            "Content-Type, Authorization, X-KZ-Key");
    MHD_add_response_header(response, "Access-Control-Max-Age", "600");
    // Lets the page read Retry-After of a throttled or busy reply.
    MHD_add_response_header(response, "Access-Control-Expose-Headers", "Retry-After");
}

MHD_Result send(MHD_Connection* connection, Response reply) {
    MHD_Response* response = nullptr;
    if (reply.file) {
        // From here the response owns the descriptor and closes it when destroyed, so it is closed
        // by hand only if creation fails.
        response = MHD_create_response_from_fd_at_offset64(reply.file->length, reply.file->fd,
                                                           reply.file->offset);
        if (!response) ::close(reply.file->fd);
    } else {
        // The body is copied because `reply` is gone when this function returns, while the library
        // may send the data later.
        response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return MHD_NO;
    if (!reply.content_type.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    add_cors_headers(response);
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Drops only this function's reference; a queued response stays alive until it has been sent.
    MHD_destroy_response(response);
    return result;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** state_slot) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* pending = static_cast<PendingRequest*>(*state_slot);

    if (!pending) {
        // First call: only the headers are known. A declared body above the limit is
        // refused before any of it is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length) {
            errno = 0;
            char* end = nullptr;
            unsigned long long declared = std::strtoull(length, &end, 10);
            // Refuses numbers that overflow, text without leading digits and sizes above the
            // limit. With a limit of 1000, "1001" gets a 413 while "1000" goes on. A chunked body
            // declares no length and is caught by the count below instead.
            if (errno != 0 || end == length || declared > server->max_body_bytes())
                return send(connection, Response::error(413, kTooLarge));
        }
        *state_slot = new PendingRequest();
        return MHD_YES;
    }

    if (*upload_data_size > 0) {
        if (!pending->too_large) {
            // Checked before appending, so the buffer never exceeds the limit: with a limit of
            // 1000 and 900 bytes held, a piece of 200 marks the request too large and frees the
            // buffer. Setting the size to 0 afterwards tells the library that the piece was
            // consumed, even if it was dropped.
            if (pending->body.size() + *upload_data_size > server->max_body_bytes()) {
                pending->too_large = true;
                pending->body.clear();
                pending->body.shrink_to_fit();
            } else {
                pending->body.append(upload_data, *upload_data_size);
            }
        }
        *upload_data_size = 0;
        return MHD_YES;
    }

    // A call with no upload data after the first one means the body has ended.
    if (pending->too_large) return send(connection, Response::error(413, kTooLarge));

    Request request;
    request.method = method ? method : "";
    request.path = url ? url : "";
    request.body = std::move(pending->body);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_argument, &request.query);
    request.peer_address = peer_address(connection);

    Response reply;
    // Exceptions must not travel through the C library that called this function. The details go
    // to the log, and the client sees only a general message.
    try {
        reply = server->handler()(request);
    } catch (const std::exception& e) {
        std::cerr << "orv-backend: " << request.method << ' ' << request.path
                  << " failed: " << e.what() << std::endl;
        reply = Response::error(500, "Внутренняя ошибка сервера");
    }
    return send(connection, std::move(reply));
}

void on_completed(void*, MHD_Connection*, void** state_slot, MHD_RequestTerminationCode) {
    // Runs when a request ends, including when the connection breaks off midway. The slot is still
    // null if the declared length was refused, and deleting null does nothing.
    delete static_cast<PendingRequest*>(*state_slot);
    *state_slot = nullptr;
}

// Opens the listening socket ourselves so that the bound port (for port 0) and the
// exact reason of a bind failure are known.
int open_listener(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    // Allows both IPv4 and IPv6. With an empty host, AI_PASSIVE makes the lookup return wildcard
    // addresses, so the server listens on all interfaces.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);

    std::string last_error = "no address";
    // The first address that can be bound and listened on is used. If none works, the error thrown
    // names the last failure.
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_error = std::strerror(errno);
            continue;
        }
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) return fd;
        // Read before close(), which may overwrite errno.
        last_error = std::strerror(errno);
        ::close(fd);
    }
    throw std::runtime_error("cannot listen on " + host + ":" + service + ": " + last_error);
}

std::uint16_t bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Asks the kernel for the actual port, which is how a request for port 0 learns what it got; 0
    // is returned if that fails.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

HttpServer::HttpServer(Handler handler, std::size_t max_body_bytes, unsigned threads)
    : handler_(std::move(handler)), max_body_bytes_(max_body_bytes), threads_(threads ? threads : 1) {}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::bind(const std::string& host, std::uint16_t port) {
    // A socket from an earlier bind() is closed before the new one is opened.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = open_listener(host, port);
    return bound_port(listen_fd_);
}

void HttpServer::serve() {
    if (listen_fd_ < 0) throw std::runtime_error("the HTTP server is not bound");
    // The port argument is 0 because the ready socket is passed as an option. `this` comes back to
    // on_request as `cls`, so the server object must outlive the daemon. Connections idle for 60
    // seconds are closed.
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &on_request, this,
        MHD_OPTION_LISTEN_SOCKET, listen_fd_,
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(60),
        MHD_OPTION_THREAD_POOL_SIZE, threads_,
        MHD_OPTION_END);
    if (!daemon_) throw std::runtime_error("cannot start the HTTP server");
}

void HttpServer::stop() {
    if (daemon_) {
        MHD_stop_daemon(daemon_);  // closes the listening socket too
        daemon_ = nullptr;
        // Forgotten, not closed, since the daemon has closed it and the number may already belong
        // to another file. The close below is for a server that was bound but never served. A
        // repeated call finds nothing left to do.
        listen_fd_ = -1;
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

}  // namespace orv::backend
