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
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>

#include "viewer/http_server.hpp"

namespace {

using quarn::viewer::HttpAnswer;
using quarn::viewer::HttpHandler;
using quarn::viewer::HttpRequest;

// What the server reads itself from a request's head, on its raw bytes:
// the library decodes percent escapes in header values and hands them on as
// C strings, so "localhost%00.evil.com" would reach the handler as
// "localhost".
struct RawHead {
    enum class Kind { Request, Malformed, TooLarge, Cut };
    Kind kind = Kind::Cut;
    std::string method;              // as the client wrote it
    std::vector<std::string> hosts;  // every Host value, blanks around it trimmed
};

// The head of the request being served on this thread (every connection is
// served on a thread of its own).
thread_local const RawHead* current_head = nullptr;

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool equals_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// `method SP target SP HTTP/1.x`: the one shape of request line answered.
bool well_formed_request_line(std::string_view line, std::string_view& method, std::string_view& target) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    method = line.substr(0, first);
    target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (method.empty() || target.empty()) return false;
    for (const char c : method) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}

// A connection's byte stream that reads each request's head itself before
// the library does (RawHead), and hands the library a request line it
// accepts: a method other than GET and HEAD is written POST, so that the
// library reads its body and the connection stays in step whatever the
// method, and every "?" after the first one in the target is written "%3F".
// The library refuses a target with a second "?" with 400, while a "?" is an
// ordinary character of a query; the query reader decodes "%3F" back, and
// the path before the first "?" is never touched.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(socket_t sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    bool is_readable() const override { return pos_ < buffer_.size() || wait(POLLIN, read_timeout_ms_); }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override {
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

    // Reads the next request's head (up to its blank line) into the buffer,
    // each line once: the request line is checked as soon as it is in, the
    // Host values are noted, and the request line is rewritten once the
    // whole head is there.
    const RawHead& take_request_head() {
        buffer_.erase(0, pos_);
        pos_ = 0;
        head_ = RawHead{};
        std::size_t target_size = 0;  // set once the request line is in
        std::size_t from = 0;         // where the next line not yet read starts
        for (;;) {
            const std::size_t end = buffer_.find('\n', from);
            if (end == std::string::npos) {
                if (buffer_.size() >= kLongestHead) {
                    head_.kind = RawHead::Kind::TooLarge;
                    return head_;
                }
                if (!receive_more()) return head_;  // cut short: the library finds that out
                continue;
            }
            std::string_view line(buffer_.data() + from, end - from);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const bool request_line = from == 0;
            from = end + 1;
            if (request_line) {
                std::string_view method;
                std::string_view target;
                if (!well_formed_request_line(line, method, target)) {
                    head_.kind = RawHead::Kind::Malformed;
                    return head_;
                }
                head_.method = method;
                target_size = target.size();
            } else if (line.empty()) {
                break;
            } else if (const std::size_t colon = line.find(':');
                       colon != std::string_view::npos && equals_lower(line.substr(0, colon), "host")) {
                head_.hosts.emplace_back(trim_blanks(line.substr(colon + 1)));
            }
        }
        head_.kind = RawHead::Kind::Request;
        rewrite_request_line(target_size);
        return head_;
    }

private:
    static constexpr std::size_t kLongestHead = 65536;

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
    bool receive_more() {
        if (!wait(POLLIN, read_timeout_ms_)) return false;
        char chunk[4096];
        const ssize_t n = receive(chunk, sizeof(chunk));
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // The request line with the method and the target the library accepts;
    // the rest of the line is left as it is.
    void rewrite_request_line(std::size_t target_size) {
        const std::string& method = head_.method;
        const std::string_view target(buffer_.data() + method.size() + 1, target_size);
        const bool plain_method = method == "GET" || method == "HEAD";
        const std::size_t question = target.find('?');
        const bool plain_query =
            question == std::string_view::npos || target.find('?', question + 1) == std::string_view::npos;
        if (plain_method && plain_query) return;
        std::string rewritten = plain_method ? method : std::string("POST");
        rewritten += ' ';
        if (plain_query) {
            rewritten += target;
        } else {
            rewritten += target.substr(0, question + 1);
            for (const char c : target.substr(question + 1)) {
                if (c == '?') {
                    rewritten += "%3F";
                } else {
                    rewritten += c;
                }
            }
        }
        buffer_.replace(0, method.size() + 1 + target_size, rewritten);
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
    RawHead head_;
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
            const RawHead& head = stream.take_request_head();
            // A head that cannot be read gets one answer and the connection
            // ends: what follows it cannot be told apart from a new request.
            if (head.kind == RawHead::Kind::Malformed) {
                refuse(stream, sock, "400 Bad Request");
                return true;
            }
            if (head.kind == RawHead::Kind::TooLarge) {
                refuse(stream, sock, "431 Request Header Fields Too Large");
                return true;
            }
            current_head = &head;
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            current_head = nullptr;
            if (!ok || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    // Answers with `status` and closes, reading on until the client has
    // closed its side too (for up to a second), so that what it sent after
    // the head does not reset the connection before it has read the answer.
    static void refuse(RequestStream& stream, socket_t sock, std::string_view status) {
        const std::string answer =
            "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)stream.write(answer.data(), answer.size());
        ::shutdown(sock, SHUT_WR);
        char drain[4096];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{sock, POLLIN, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR) break;
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::recv(sock, drain, sizeof(drain), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
        ::close(sock);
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
            auto& request = const_cast<httplib::Request&>(req);
            // Range requests are answered whole, and nothing is compressed
            // per request: the library would compress every answer anew for
            // every browser, which all accept it.
            request.ranges.clear();
            request.headers.erase("Accept-Encoding");
            const RawHead* head = current_head;
            if (head == nullptr || head->hosts.size() > 1) {
                res.status = 400;
                return;
            }
            const std::string_view host = head->hosts.empty() ? std::string_view() : head->hosts.front();
            HttpAnswer answer = handler_(HttpRequest{head->method, req.target, host});
            res.status = answer.status;
            for (auto& [name, value] : answer.headers) res.set_header(name, value);
            if (!answer.content_type.empty()) res.set_header("Content-Type", answer.content_type);
            const std::string* prepared = answer.prepared;
            if (prepared != nullptr && !prepared->empty()) {
                res.set_content_provider(prepared->size(), answer.content_type,
                                         [prepared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                             return sink.write(prepared->data() + offset,
                                                               std::min(length, prepared->size() - offset));
                                         });
            } else {
                res.body = std::move(answer.body);
            }
        };
        // The library offers ranges on every answer to HEAD; none are served.
        server_.set_post_routing_handler(
            [](const httplib::Request&, httplib::Response& res) { res.headers.erase("Accept-Ranges"); });
        // Requests are answered before their body would be read, so a POST
        // without Content-Length is routed like any other. Requests that carry a
        // body go through the library's reading first, so the connection stays
        // in step, and are answered by the catch-all routes below.
        server_.set_pre_routing_handler([respond](const httplib::Request& req, httplib::Response& res) {
            const bool has_body = (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                                  req.has_header("Transfer-Encoding");
            if (has_body) return httplib::Server::HandlerResponse::Unhandled;
            respond(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        const std::string any = R"([\s\S]*)";
        server_.Get(any, respond);
        server_.Post(any, respond);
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
