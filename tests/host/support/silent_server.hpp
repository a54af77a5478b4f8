#pragma once
// A TCP server on a free loopback port that accepts every connection and never
// answers: what a backend looks like when it hangs. Asio, for Linux and Windows.
#include <atomic>
#include <memory>
#include <string>

namespace orv::test {

class SilentServer {
public:
    SilentServer();
    // Closes every connection it holds.
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    struct Io;

    int port_ = 0;
    std::atomic<int> accepted_ = 0;
    std::unique_ptr<Io> io_;
};

}  // namespace orv::test
