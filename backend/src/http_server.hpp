#pragma once
// HTTP/1.1 server on libmicrohttpd. Collects each request's body up to a limit, hands
// the complete request to one handler on one of the server's serving threads (so the
// handler must be safe to call from several threads at once) and sends its reply with
// the cross-origin headers every reply carries.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "http_types.hpp"

struct MHD_Daemon;

namespace orv::backend {

class HttpServer {
public:
    using Handler = std::function<Response(const Request&)>;

    HttpServer(Handler handler, std::size_t max_body_bytes, unsigned threads);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0 takes a free port) and returns the bound port; throws
    // std::runtime_error with the reason when the address cannot be used. Connections
    // wait in the queue until serve() runs.
    std::uint16_t bind(const std::string& host, std::uint16_t port);
    // Starts answering on the bound address; throws std::runtime_error.
    void serve();
    void stop();

    // Internal: called from the libmicrohttpd callbacks.
    const Handler& handler() const { return handler_; }
    std::size_t max_body_bytes() const { return max_body_bytes_; }

private:
    Handler handler_;
    std::size_t max_body_bytes_;
    unsigned threads_;
    int listen_fd_ = -1;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace orv::backend
