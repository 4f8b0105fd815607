#pragma once

// A bare HTTP/1.1 client for tests: sends bytes exactly as written (paths
// undecoded, any Host header) to 127.0.0.1 and reads the answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarn::test_support {

struct RawAnswer {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;

    [[nodiscard]] std::string header(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const std::size_t at = head.find(key);
        if (at == std::string::npos) return "<none>";
        const std::size_t from = at + key.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// A fresh connection to 127.0.0.1:`port`; throws when it cannot be made.
inline int connect_local(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// Sends `request` as it is on a fresh connection and reads until the server
// closes it. With `first`, that request goes out before and its whole answer
// (by Content-Length) is read and dropped, on the same connection.
inline RawAnswer send_raw(std::uint16_t port, const std::string& request, const std::string& first = {}) {
    const int fd = connect_local(port);
    char buf[65536];
    if (!first.empty()) {
        // One request and its whole answer before `request` goes out.
        (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        std::string got;
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            const std::size_t end = got.find("\r\n\r\n");
            const std::size_t len = got.find("Content-Length: ");
            if (end != std::string::npos && len != std::string::npos &&
                got.size() >= end + 4 + std::stoul(got.substr(len + 16))) {
                break;
            }
        }
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string data;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    RawAnswer answer;
    const std::size_t end = data.find("\r\n\r\n");
    answer.head = data.substr(0, end);
    answer.body = end == std::string::npos ? "" : data.substr(end + 4);
    if (data.size() > 12) answer.status = std::stoi(data.substr(9, 3));
    return answer;
}

// What the server sends on one connection until it closes it, read for up to
// three seconds (an idle connection would stay open for five).
struct Conversation {
    std::string data;
    bool closed = false;

    [[nodiscard]] std::size_t answers() const {
        std::size_t n = 0;
        for (std::size_t at = data.find("HTTP/1."); at != std::string::npos; at = data.find("HTTP/1.", at + 1)) ++n;
        return n;
    }
    [[nodiscard]] int status() const { return data.size() > 12 ? std::stoi(data.substr(9, 3)) : 0; }
};

inline Conversation converse(std::uint16_t port, const std::string& request) {
    const int fd = connect_local(port);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    Conversation got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    char buf[65536];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            got.closed = true;
            break;
        }
        got.data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

}  // namespace quarn::test_support
