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
#include <optional>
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

// A request's head as the server reads it itself, on its raw bytes, before
// the library sees anything: the library decodes percent escapes in header
// values, reads bodies into memory and frames requests more loosely than
// request smuggling allows. The library is handed a head of its own making
// instead (RequestStream::take_request_head).
struct RawHead {
    enum class Kind { Request, Malformed, TooLarge, Cut, Closed };
    Kind kind = Kind::Closed;
    std::string method;  // as the client wrote it
    std::string target;  // origin form: path and query exactly as received
    std::string host;    // the target's authority when it has one, else the Host value, trimmed
    bool http10 = false;
    bool has_content = false;  // a body follows, which is never read
    bool close = false;        // the connection ends after the answer
};

// The head of the request being served on this thread (every connection is
// served on a thread of its own).
thread_local const RawHead* current_head = nullptr;

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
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

// Calls `fn` with each member of a comma-separated list, blanks trimmed;
// false as soon as `fn` does.
template <typename Fn>
bool each_member(std::string_view list, Fn fn) {
    for (;;) {
        const std::size_t comma = list.find(',');
        if (!fn(trim_blanks(list.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// `method SP target SP HTTP/1.x`: the one shape of request line answered.
bool well_formed_request_line(std::string_view line, std::string_view& method, std::string_view& target,
                              std::string_view& version) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    method = line.substr(0, first);
    target = line.substr(first + 1, second - first - 1);
    version = line.substr(second + 1);
    if (!is_token(method) || target.empty()) return false;
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}

// A field value holds no control character but the tab: CR, LF and NUL in
// particular would read differently to different parsers.
bool well_formed_value(std::string_view value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
    }
    return true;
}

// The target as a path and query, and the authority it names, if any: an
// absolute-form target (http://host:port/path) is served as its path, its
// authority standing for Host. Any other form but "*" for OPTIONS is
// refused: this server is no proxy.
bool split_target(std::string_view method, std::string_view target, RawHead& head, bool& has_authority) {
    has_authority = false;
    if (target.front() == '/' || (target == "*" && method == "OPTIONS")) {
        head.target = target;
        return true;
    }
    constexpr std::string_view kScheme = "http://";
    if (target.size() < kScheme.size() || !equals_lower(target.substr(0, kScheme.size()), kScheme)) return false;
    target.remove_prefix(kScheme.size());
    const std::size_t end = target.find_first_of("/?");
    const std::string_view authority = target.substr(0, end);
    // No user information: "http://127.0.0.1@evil.example/" is not for here.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
    head.target = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
    head.host = authority;
    has_authority = true;
    return true;
}

// A Content-Length value: digits only, as one number or a list of the same
// number. Anything else (a sign, blanks inside, a list of different values,
// a number past what an offset holds) cannot frame a request.
bool read_content_length(std::string_view value, std::optional<std::uint64_t>& length) {
    return each_member(value, [&length](std::string_view member) {
        if (member.empty() || member.size() > 18) return false;  // below 2^63 whatever the digits
        std::uint64_t n = 0;
        for (const char c : member) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (length && *length != n) return false;
        length = n;
        return true;
    });
}

// The codings of Transfer-Encoding, in order; a request may only end with
// chunked, applied once.
bool read_transfer_codings(std::string_view value, std::vector<std::string>& codings) {
    return each_member(value, [&codings](std::string_view member) {
        if (!is_token(member)) return false;
        std::string lower(member);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        codings.push_back(std::move(lower));
        return true;
    });
}

// A connection's byte stream that reads each request's head itself before
// the library does (RawHead) and hands the library a head of its own making:
// the method (GET, HEAD, or POST for every other one, so that the library
// routes it), the target "/" (the handler takes the real one from RawHead),
// the version, and "Connection: close" when the connection is to end. No
// Content-Length, Transfer-Encoding or Expect reaches the library, so it
// never reads a body: a request with one is answered and its connection
// closed (ConnectionServer).
class RequestStream final : public httplib::Stream {
public:
    RequestStream(socket_t sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    bool is_readable() const override { return pos_ < made_end_; }
    bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }

    // The library only ever reads the head made for it.
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= made_end_) return 0;
        const std::size_t n = std::min(size, made_end_ - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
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
        if (made_end_ < buffer_.size()) return true;
        for (time_t waited_ms = 0; waited_ms < timeout_s * 1000; waited_ms += 100) {
            if (server_socket == INVALID_SOCKET) return false;
            if (wait(POLLIN, 100)) return true;
        }
        return false;
    }

    // Reads the next request's head (up to its blank line) into the buffer,
    // each line once, checks it whole, and puts the head made for the
    // library in its place. Lines end with CRLF or a bare LF; a CR anywhere
    // else is refused.
    const RawHead& take_request_head() {
        buffer_.erase(0, made_end_);
        pos_ = 0;
        made_end_ = 0;
        head_ = RawHead{};
        Fields fields;
        std::size_t from = 0;  // where the next line not yet read starts
        for (;;) {
            const std::size_t end = buffer_.find('\n', from);
            if (end == std::string::npos) {
                if (buffer_.size() >= kLongestHead) return refused(RawHead::Kind::TooLarge);
                if (!receive_more()) return refused(buffer_.empty() ? RawHead::Kind::Closed : RawHead::Kind::Cut);
                continue;
            }
            if (end >= kLongestHead) return refused(RawHead::Kind::TooLarge);
            std::string_view line(buffer_.data() + from, end - from);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find('\r') != std::string_view::npos) return refused(RawHead::Kind::Malformed);
            from = end + 1;
            if (!fields.request_line) {
                // Blank lines before a request line are passed over.
                if (line.empty()) continue;
                if (!read_request_line(line, fields)) return refused(RawHead::Kind::Malformed);
            } else if (line.empty()) {
                break;
            } else if (!read_field(line, fields)) {
                return refused(RawHead::Kind::Malformed);
            }
        }
        // An HTTP/1.1 request names its authority, in its target or a Host
        // field; without either it is malformed, not merely from elsewhere.
        if (!head_.http10 && fields.hosts == 0 && !fields.has_authority) return refused(RawHead::Kind::Malformed);
        if (!frame(fields)) return refused(RawHead::Kind::Malformed);
        head_.kind = RawHead::Kind::Request;
        make_library_head(from);
        return head_;
    }

private:
    static constexpr std::size_t kLongestHead = 65536;

    // What the head's fields say, gathered line by line.
    struct Fields {
        bool request_line = false;
        bool has_authority = false;
        std::size_t hosts = 0;
        std::optional<std::uint64_t> content_length;
        std::vector<std::string> codings;
        bool transfer_encoding = false;
        bool connection_close = false;
        bool connection_keep_alive = false;
    };

    const RawHead& refused(RawHead::Kind kind) {
        head_.kind = kind;
        return head_;
    }

    bool read_request_line(std::string_view line, Fields& fields) {
        std::string_view method;
        std::string_view target;
        std::string_view version;
        if (!well_formed_request_line(line, method, target, version)) return false;
        head_.method = method;
        head_.http10 = version == "HTTP/1.0";
        fields.request_line = true;
        return split_target(method, target, head_, fields.has_authority);
    }

    // `name: value`, the name a token right up to the colon (no blank before
    // it, and no line that starts with a blank: obsolete line folding).
    bool read_field(std::string_view line, Fields& fields) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (!is_token(name) || !well_formed_value(value)) return false;
        if (equals_lower(name, "host")) {
            if (++fields.hosts > 1) return false;
            if (!fields.has_authority) head_.host = value;
        } else if (equals_lower(name, "content-length")) {
            return read_content_length(value, fields.content_length);
        } else if (equals_lower(name, "transfer-encoding")) {
            fields.transfer_encoding = true;
            return read_transfer_codings(value, fields.codings);
        } else if (equals_lower(name, "connection")) {
            each_member(value, [&fields](std::string_view option) {
                if (equals_lower(option, "close")) fields.connection_close = true;
                if (equals_lower(option, "keep-alive")) fields.connection_keep_alive = true;
                return true;
            });
        }
        return true;
    }

    // Whether a body follows and whether the connection may go on. A
    // Transfer-Encoding together with Content-Length, on HTTP/1.0, or not
    // ending in chunked leaves the body's end unknown: refused.
    bool frame(const Fields& fields) {
        if (fields.transfer_encoding) {
            if (fields.content_length || head_.http10 || fields.codings.empty()) return false;
            const auto chunked = std::count(fields.codings.begin(), fields.codings.end(), "chunked");
            if (chunked != 1 || fields.codings.back() != "chunked") return false;
            head_.has_content = true;
        } else if (fields.content_length && *fields.content_length > 0) {
            head_.has_content = true;
        }
        head_.close = head_.has_content || fields.connection_close || (head_.http10 && !fields.connection_keep_alive);
        return true;
    }

    // Puts the library's head in place of the client's first `head_size`
    // bytes; what follows them stays behind it.
    void make_library_head(std::size_t head_size) {
        const std::string& method = head_.method;
        std::string made = method == "GET" || method == "HEAD" ? method : std::string("POST");
        made += head_.http10 ? " / HTTP/1.0\r\n" : " / HTTP/1.1\r\n";
        if (head_.close) {
            made += "Connection: close\r\n";
        } else if (head_.http10) {
            made += "Connection: Keep-Alive\r\n";
        }
        made += "\r\n";
        buffer_.replace(0, head_size, made);
        made_end_ = made.size();
    }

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
    // The bytes read and not yet used: at most a head and the 4 KiB read
    // with its end; a body is never read into it.
    std::string buffer_;
    std::size_t pos_ = 0;       // how far the library has read
    std::size_t made_end_ = 0;  // the end of the head made for the library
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
            if (head.kind == RawHead::Kind::Closed) break;
            // A head that cannot be read gets one answer and the connection
            // ends: what follows it cannot be told apart from a new request.
            switch (head.kind) {
                case RawHead::Kind::Request:
                case RawHead::Kind::Closed: break;
                case RawHead::Kind::Malformed:
                case RawHead::Kind::Cut: refuse(stream, sock, "400 Bad Request"); return true;
                case RawHead::Kind::TooLarge: refuse(stream, sock, "431 Request Header Fields Too Large"); return true;
            }
            current_head = &head;
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            current_head = nullptr;
            // The body behind the head is never read: the connection ends
            // after the answer, without resetting it under the client.
            if (head.has_content) {
                close_after_answer(sock);
                return ok;
            }
            if (!ok || closed) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    // Answers with `status` and closes.
    static void refuse(RequestStream& stream, socket_t sock, std::string_view status) {
        const std::string answer =
            "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)stream.write(answer.data(), answer.size());
        close_after_answer(sock);
    }

    // Closes once the answer is out, reading on and dropping what comes until
    // the client has closed its side too (for up to a second), so that what
    // it sent after the head does not reset the connection before it has read
    // the answer.
    static void close_after_answer(socket_t sock) {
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

        // Every request is answered here, before the library would read a
        // body: the head it was given never announces one.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            auto& request = const_cast<httplib::Request&>(req);
            // Range requests are answered whole, and nothing is compressed
            // per request (the head made for the library carries neither).
            request.ranges.clear();
            const RawHead* head = current_head;
            if (head == nullptr) {
                res.status = 400;
                return httplib::Server::HandlerResponse::Handled;
            }
            HttpAnswer answer = handler_(HttpRequest{head->method, head->target, head->host, head->has_content});
            res.status = answer.status;
            for (auto& [name, value] : answer.headers) res.set_header(name, value);
            const std::string* prepared = answer.prepared;
            if (prepared != nullptr && !prepared->empty()) {
                // The provider sets the content type itself.
                res.set_content_provider(prepared->size(), answer.content_type,
                                         [prepared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                             return sink.write(prepared->data() + offset,
                                                               std::min(length, prepared->size() - offset));
                                         });
            } else {
                if (!answer.content_type.empty()) res.set_header("Content-Type", answer.content_type);
                res.body = std::move(answer.body);
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        // The library offers ranges on every answer to HEAD; none are served.
        server_.set_post_routing_handler(
            [](const httplib::Request&, httplib::Response& res) { res.headers.erase("Accept-Ranges"); });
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
