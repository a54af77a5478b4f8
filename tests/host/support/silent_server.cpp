/*
 * Accepts connections on one thread and keeps their sockets without reading or writing, so clients
 * wait until the destructor closes them.
 */
#include "silent_server.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <thread>
#include <vector>

namespace orv::test {

using asio::ip::tcp;

struct SilentServer::Io {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::vector<tcp::socket> open;  // held until the server goes
    std::thread thread;

    void accept(std::atomic<int>& accepted) {
        acceptor.async_accept([this, &accepted](const asio::error_code& ec, tcp::socket socket) {
            // The acceptor was closed; accepting again would keep run() busy and the destructor's
            // join waiting.
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                open.push_back(std::move(socket));
                ++accepted;
            }
            accept(accepted);
        });
    }
};

SilentServer::SilentServer() : io_(std::make_unique<Io>()) {
    tcp::acceptor& acceptor = io_->acceptor;
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen(64);
    port_ = acceptor.local_endpoint().port();
    // Queued before the thread starts, as run() returns at once without work.
    io_->accept(accepted_);
    io_->thread = std::thread([io = io_.get()] { io->io.run(); });
}

SilentServer::~SilentServer() {
    // Posted so that the sockets are touched on the serving thread only.
    asio::post(io_->io, [io = io_.get()] {
        asio::error_code ignored;
        io->acceptor.close(ignored);
        for (auto& socket : io->open) socket.close(ignored);
    });
    io_->thread.join();
}

}  // namespace orv::test
