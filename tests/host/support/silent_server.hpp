#pragma once
// A TCP server on a free loopback port that accepts every connection and never
// answers: what a backend looks like when it hangs.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_ = 0;
    std::atomic<bool> stopping_ = false;
    std::vector<int> open_;
    std::thread thread_;
};

}  // namespace orv::test
