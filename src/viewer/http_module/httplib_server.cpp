// The viewer's HTTP server over cpp-httplib, built as a module of its own
// (quarn-viewer-http.so) and loaded by the viewer when it starts serving.
// It links cpp-httplib and nothing of quarn but viewer/http_server.hpp.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "viewer/http_server.hpp"

namespace {

using quarn::viewer::HttpAnswer;
using quarn::viewer::HttpHandler;
using quarn::viewer::HttpRequest;

// A connection's byte stream that hands the server one request line at a
// time with every "?" after the first one in the target written "%3F". The
// HTTP library refuses a target with a second "?" with 400, while a "?" is
// an ordinary character of a query; the query reader decodes "%3F" back, and
// the path before the first "?" is never touched.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(socket_t sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    bool is_readable() const override { return pos_ < buffer_.size() || wait(POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (line_pending_) take_request_line();
        if (pos_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - pos_);
            std::memcpy(ptr, buffer_.data() + pos_, n);
            pos_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!wait(POLLIN, read_timeout_ms_)) return -1;
        return receive(ptr, size);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(POLLOUT, write_timeout_ms_)) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    socket_t socket() const override { return sock_; }

    // Waits for the next request's first byte up to `timeout_s`, looking
    // every tenth of a second whether the server still runs.
    bool wait_for_request(time_t timeout_s, const std::atomic<socket_t>& server_socket) const {
        if (pos_ < buffer_.size()) return true;
        for (time_t waited_ms = 0; waited_ms < timeout_s * 1000; waited_ms += 100) {
            if (server_socket == INVALID_SOCKET) return false;
            if (wait(POLLIN, 100)) return true;
        }
        return false;
    }
    void next_request() { line_pending_ = true; }

private:
    bool wait(short events, int timeout_ms) const {
        pollfd p{sock_, events, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeout_ms);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }
    ssize_t receive(char* ptr, std::size_t size) {
        ssize_t n;
        do {
            n = ::recv(sock_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    // Reads on until the buffer holds a whole line, then rewrites its target.
    void take_request_line() {
        line_pending_ = false;
        buffer_.erase(0, pos_);
        pos_ = 0;
        constexpr std::size_t kLongest = 16384;  // longer lines are left to the library to refuse
        char chunk[4096];
        while (buffer_.find('\n') == std::string::npos && buffer_.size() < kLongest) {
            if (!wait(POLLIN, read_timeout_ms_)) return;
            const ssize_t n = receive(chunk, sizeof(chunk));
            if (n <= 0) return;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        const std::size_t line_end = buffer_.find('\n');
        if (line_end == std::string::npos) return;
        const std::size_t start = buffer_.find(' ');
        if (start == std::string::npos || start > line_end) return;
        std::size_t end = buffer_.find(' ', start + 1);
        if (end == std::string::npos || end > line_end) end = line_end;
        const std::size_t question = buffer_.find('?', start + 1);
        if (question == std::string::npos || question >= end) return;
        const std::string query = buffer_.substr(question + 1, end - question - 1);
        if (query.find('?') == std::string::npos) return;
        std::string escaped;
        escaped.reserve(query.size() + 8);
        for (const char c : query) {
            if (c == '?') {
                escaped += "%3F";
            } else {
                escaped += c;
            }
        }
        buffer_.replace(question + 1, end - question - 1, escaped);
    }
    void address(bool local, std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        const int rc = local ? ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                             : ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (rc != 0 || addr.sin_family != AF_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
        ip = text;
        port = ntohs(addr.sin_port);
    }

    socket_t sock_;
    int read_timeout_ms_;
    int write_timeout_ms_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool line_pending_ = false;
};

// Every connection on a thread of its own. A keep-alive connection holds its
// thread while it is open (idle ones up to the keep-alive timeout), so a
// fixed pool would leave new clients waiting behind idle ones.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            ++active_;
        }
        try {
            std::thread([this, fn]() {
                fn();
                finished();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: serve it here rather than drop it.
            fn();
            finished();
        }
    }
    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }

private:
    void finished() {
        std::lock_guard lock(mutex_);
        if (--active_ == 0) idle_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;
};

// The library's server with its connection loop replaced, so that every
// request line passes through RequestStream.
class ConnectionServer final : public httplib::Server {
public:
    // The library listens with a queue of 5; many clients connecting at once
    // would then wait for retransmitted handshakes. Listening again on the
    // bound socket only lengthens the queue.
    void widen_listen_queue() { ::listen(svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t sock) override {
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        RequestStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                             static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!stream.wait_for_request(keep_alive_timeout_sec_, svr_sock_)) break;
            stream.next_request();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
};

class HttplibServer final : public quarn::viewer::HttpServer {
public:
    explicit HttplibServer(HttpHandler handler) : handler_(std::move(handler)) {
        // Only SO_REUSEADDR: with SO_REUSEPORT a second viewer would share the
        // port instead of failing.
        server_.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        server_.new_task_queue = [] { return new ThreadPerConnection(); };
        server_.set_keep_alive_max_count(std::numeric_limits<int>::max() / 2);
        // A response goes out in two writes (head, body); without this the body
        // waits for the client's delayed acknowledgement of the head.
        server_.set_tcp_nodelay(true);

        auto respond = [this](const httplib::Request& req, httplib::Response& res) {
            // Range requests are answered whole.
            const_cast<httplib::Request&>(req).ranges.clear();
            const std::string host = req.get_header_value("Host");
            HttpAnswer answer = handler_(HttpRequest{req.method, req.target, host});
            res.status = answer.status;
            for (auto& [name, value] : answer.headers) res.set_header(name, value);
            if (!answer.content_type.empty()) {
                res.set_content(std::move(answer.body), answer.content_type.c_str());
            } else {
                res.body = std::move(answer.body);
            }
        };
        // Requests are answered before their body would be read, so a POST
        // without Content-Length is routed like any other. Requests that carry a
        // body go through the library's reading first, so the connection stays
        // in step, and are answered by the catch-all routes below.
        server_.set_pre_routing_handler([respond](const httplib::Request& req, httplib::Response& res) {
            const bool has_body =
                (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                req.has_header("Transfer-Encoding");
            if (has_body) return httplib::Server::HandlerResponse::Unhandled;
            respond(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        const std::string any = R"([\s\S]*)";
        server_.Get(any, respond);
        server_.Post(any, respond);
        server_.Put(any, respond);
        server_.Patch(any, respond);
        server_.Delete(any, respond);
        server_.Options(any, respond);
    }

    std::uint16_t bind(const std::string& host, std::uint16_t port, int& error) override {
        errno = 0;
        int bound = -1;
        if (port == 0) {
            bound = server_.bind_to_any_port(host);
        } else if (server_.bind_to_port(host, port)) {
            bound = port;
        }
        if (bound <= 0) {
            error = errno;
            return 0;
        }
        error = 0;
        server_.widen_listen_queue();
        return static_cast<std::uint16_t>(bound);
    }
    bool listen() override { return server_.listen_after_bind(); }
    void stop() override { server_.stop(); }

private:
    HttpHandler handler_;
    ConnectionServer server_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) quarn::viewer::HttpServer* quarn_viewer_http_server_create(
    const quarn::viewer::HttpHandler& handler) {
    return new HttplibServer(handler);
}
