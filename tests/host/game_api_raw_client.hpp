#pragma once
// A bare HTTP/1.1 client over a TCP socket for the game API tests: sends exactly the
// bytes given (malformed ones included) and parses what comes back. Asio, so that the
// same tests build for Linux and for Windows.
#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orv::test {

struct RawReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port,
                           std::chrono::milliseconds readTimeout = std::chrono::seconds(10))
        : readTimeout_(readTimeout) {
        asio::error_code ec;
        socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        connected_ = !ec;
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // Tells the peer that nothing more will be sent.
    void finish_sending() {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }

    // Reads one reply; nothing when the peer closed or the read timed out first. A
    // reply to HEAD announces a length but has no body: pass headOnly.
    std::optional<RawReply> read_reply(bool headOnly = false) {
        std::size_t headerEnd;
        while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        RawReply reply;
        const std::string head = buffer_.substr(0, headerEnd);
        buffer_.erase(0, headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string statusLine = head.substr(0, lineEnd);
        if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return std::nullopt;
        reply.status = std::stoi(statusLine.substr(9, 3));
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[name] = value;
        }
        const std::size_t length =
            headOnly || reply.header("content-length").empty() ? 0 : std::stoul(reply.header("content-length"));
        while (buffer_.size() < length) {
            if (!fill()) return std::nullopt;
        }
        reply.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return reply;
    }

    // True when the peer closes the connection (end of stream or reset) before the
    // read timeout; bytes that arrive meanwhile are discarded.
    bool closed_by_peer() {
        for (;;) {
            const asio::error_code ec = read_some();
            if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
            if (ec) return false;
        }
    }

private:
    // One read into the buffer, given up after the read timeout.
    asio::error_code read_some() {
        asio::error_code result = asio::error::would_block;
        socket_.async_read_some(asio::buffer(chunk_), [&](const asio::error_code& ec, std::size_t n) {
            result = ec;
            buffer_.append(chunk_.data(), n);
        });
        io_.restart();
        io_.run_for(readTimeout_);
        if (result == asio::error::would_block) {
            asio::error_code ignored;
            socket_.cancel(ignored);
            io_.restart();
            io_.run();
            return asio::error::timed_out;
        }
        return result;
    }

    bool fill() { return !read_some(); }

    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    std::chrono::milliseconds readTimeout_;
    bool connected_ = false;
    std::array<char, 4096> chunk_{};
    std::string buffer_;
};

// One request on a fresh connection; the reply, or nothing when none came.
inline std::optional<RawReply> raw_exchange(std::uint16_t port, std::string_view request,
                                            bool headOnly = false) {
    RawConnection connection(port);
    if (!connection.connected() || !connection.send(request)) return std::nullopt;
    return connection.read_reply(headOnly);
}

// A well-formed request with the Host a game sends.
inline std::string request_text(std::string_view method, std::string_view target,
                                std::uint16_t port, std::string_view body = {},
                                std::string_view extraHeaders = {}) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" +
                       "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                       std::string(extraHeaders);
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

}  // namespace orv::test
