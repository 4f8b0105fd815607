#include "viewer/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include <httplib.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/output.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "spec/graph.hpp"
#include "viewer/assets.hpp"
#include "viewer/proofs.hpp"
#include "viewer/specs_document.hpp"

extern char** environ;

namespace quarn::viewer {

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHost = "127.0.0.1";
constexpr std::size_t kSearchLimitDefault = 20;
constexpr std::uint64_t kSearchLimitMax = 100;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte; a "%" not
// followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return common::decode_utf8_lossy(out);
}

void write_line_stderr(const std::string& line) { common::print_err(line + "\n"); }

HttpAnswer text_answer(int status, std::string_view type, std::string body) {
    return {status, std::string(type), std::move(body), {}};
}

HttpAnswer search_answer(const ViewerState& state, std::string_view query) {
    auto parsed = parse_search_params(query);
    if (auto* reason = std::get_if<std::string>(&parsed)) {
        return text_answer(400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + *reason);
    }
    const SearchParams& params = std::get<SearchParams>(parsed);
    const std::size_t limit = params.limit ? static_cast<std::size_t>(std::min(*params.limit, kSearchLimitMax))
                                           : kSearchLimitDefault;
    return text_answer(200, kJson, search_query_text(*state.search, params.q.value_or(""), limit));
}

HttpAnswer asset_answer(std::string_view path) {
    const std::size_t first = path.find_first_not_of('/');
    const std::string_view name = first == std::string_view::npos ? std::string_view("index.html") : path.substr(first);
    if (const EmbeddedAsset* asset = lookup_asset(name)) {
        return text_answer(200, guess_content_type(name),
                           std::string(reinterpret_cast<const char*>(asset->data.data()), asset->data.size()));
    }
    if (const EmbeddedAsset* page = lookup_asset("index.html")) {
        return text_answer(200, "text/html",
                           std::string(reinterpret_cast<const char*>(page->data.data()), page->data.size()));
    }
    return text_answer(404, "", "");
}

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
        std::string query = buffer_.substr(question + 1, end - question - 1);
        if (query.find('?') == std::string::npos) return;
        buffer_.replace(question + 1, end - question - 1, common::replace_all(query, "?", "%3F"));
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
class ViewerHttpServer final : public httplib::Server {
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

}  // namespace

std::variant<std::uint64_t, std::string> parse_u64(std::string_view text) {
    if (text.empty()) return std::string("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) return std::string("invalid digit found in string");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) value = value * 10 + d;
    }
    if (overflow) return std::string("number too large to fit in target type");
    return value;
}

std::variant<SearchParams, std::string> parse_search_params(std::string_view query) {
    SearchParams params;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::string key = form_decode(pair.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        if (key == "q") {
            if (params.q) return std::string("duplicate field `q`");
            params.q = value;
        } else if (key == "limit") {
            if (params.limit) return std::string("duplicate field `limit`");
            auto n = parse_u64(value);
            if (auto* reason = std::get_if<std::string>(&n)) return "limit: " + *reason;
            params.limit = std::get<std::uint64_t>(n);
        }
    }
    return params;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
    std::string_view name = host;
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        const auto n = parse_u64(host.substr(colon + 1));
        const auto* value = std::get_if<std::uint64_t>(&n);
        if (!value || *value != port || host[colon + 1] == '+') return false;
    }
    if (name == kHost) return true;
    if (name.size() != 9) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "localhost"[i]) return false;
    }
    return true;
}

HttpAnswer answer_request(const ViewerState& state, std::string_view method, std::string_view target) {
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (path.empty()) path = "/";
    const bool readable = method == "GET" || method == "HEAD";
    if (path == "/api/specs" || path == "/api/search") {
        if (!readable) return {405, "", "", {{"Allow", "GET,HEAD"}}};
        if (path == "/api/specs") return text_answer(200, kJson, state.specs_json);
        return search_answer(state, query);
    }
    return asset_answer(path);
}

ViewerServer::ViewerServer(std::shared_ptr<const ViewerState> state)
    : state_(std::move(state)), server_(std::make_unique<ViewerHttpServer>()) {
    // Only SO_REUSEADDR: with SO_REUSEPORT a second viewer would share the
    // port instead of failing.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server_->new_task_queue = [] { return new ThreadPerConnection(); };
    server_->set_keep_alive_max_count(std::numeric_limits<int>::max() / 2);
    // A response goes out in two writes (head, body); without this the body
    // waits for the client's delayed acknowledgement of the head.
    server_->set_tcp_nodelay(true);

    auto respond = [this](const httplib::Request& req, httplib::Response& res) {
        // A page on another site whose name resolves here must not read specs.
        if (!host_allowed(req.get_header_value("Host"), port_)) {
            res.status = 403;
            return;
        }
        // Range requests are answered whole.
        const_cast<httplib::Request&>(req).ranges.clear();
        HttpAnswer answer = answer_request(*state_, req.method, req.target);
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
    server_->set_pre_routing_handler([respond](const httplib::Request& req, httplib::Response& res) {
        const bool has_body = (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                              req.has_header("Transfer-Encoding");
        if (has_body) return httplib::Server::HandlerResponse::Unhandled;
        respond(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    const std::string any = R"([\s\S]*)";
    server_->Get(any, respond);
    server_->Post(any, respond);
    server_->Put(any, respond);
    server_->Patch(any, respond);
    server_->Delete(any, respond);
    server_->Options(any, respond);
}

ViewerServer::~ViewerServer() = default;

std::uint16_t ViewerServer::bind(std::uint16_t port) {
    errno = 0;
    int bound = -1;
    if (port == 0) {
        bound = server_->bind_to_any_port(std::string(kHost));
    } else if (server_->bind_to_port(std::string(kHost), port)) {
        bound = port;
    }
    if (bound <= 0) {
        const int err = errno;
        throw Error(err != 0 ? os_error_text(err) : std::string("failed to listen on 127.0.0.1"));
    }
    static_cast<ViewerHttpServer&>(*server_).widen_listen_queue();
    port_ = static_cast<std::uint16_t>(bound);
    return port_;
}

bool ViewerServer::serve() { return server_->listen_after_bind(); }

void ViewerServer::stop() { server_->stop(); }

std::shared_ptr<const ViewerState> build_viewer_state(const std::vector<std::filesystem::path>& spec_roots,
                                                      const std::filesystem::path& project_root,
                                                      const config::RunnerMap& runners) {
    // The proof index needs nothing of the specs: it is collected while they load.
    ProofIndex proofs;
    std::exception_ptr proofs_error;
    auto collect = [&] {
        try {
            proofs = collect_proofs(runners, project_root);
        } catch (...) {
            proofs_error = std::current_exception();
        }
    };
    std::jthread collector;
    try {
        collector = std::jthread(collect);
    } catch (const std::system_error&) {
        collect();  // no thread to be had: collect them here
    }
    auto graph = spec::SpecGraph::from_roots(spec_roots);
    if (collector.joinable()) collector.join();
    if (!graph.ok()) {
        std::string message = "spec parse errors:";
        for (const spec::ParseError& e : graph.errors()) message += "\n  " + e.to_string();
        throw Error(message);
    }
    if (proofs_error) std::rethrow_exception(proofs_error);
    write_line_stderr("Proof index built: " + std::to_string(count_proofs(proofs)) + " proofs across " +
                      std::to_string(proofs.size()) + " clauses");
    const std::vector<spec::Spec>& specs = graph->specs;
    // The document and the search index need nothing of each other: each is
    // built alongside the other by half the cores.
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    SearchIndex search_index;
    std::exception_ptr search_error;
    auto build_search = [&] {
        try {
            search_index = search_index_build(specs, cores / 2);
        } catch (...) {
            search_error = std::current_exception();
        }
    };
    std::jthread indexer;
    try {
        indexer = std::jthread(build_search);
    } catch (const std::system_error&) {
        build_search();  // no thread to be had: build it here
    }
    auto state = std::make_shared<ViewerState>();
    state->specs_json = specs_document_json(
        specs, proofs,
        [&runners, &project_root]() -> ProofFallback {
            auto layout = std::make_shared<LayoutProofs>(runners, project_root);
            return [layout](const spec::Clause& c) { return layout->find(c.id()); };
        },
        cores - cores / 2);
    if (indexer.joinable()) indexer.join();
    if (search_error) std::rethrow_exception(search_error);
    auto search = std::make_shared<SearchIndex>(std::move(search_index));
    write_line_stderr("Search index built: " + std::to_string(search->entries.size()) + " clauses indexed");
    state->search = std::move(search);
    return state;
}

void open_in_browser(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // Reaped in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void serve_viewer(const std::vector<std::filesystem::path>& spec_roots, const std::filesystem::path& project_root,
                  const config::RunnerMap& runners, std::uint16_t port, bool open_browser) {
    ViewerServer server(build_viewer_state(spec_roots, project_root, runners));
    const std::uint16_t bound = server.bind(port);
    const std::string url = "http://127.0.0.1:" + std::to_string(bound);
    write_line_stderr("Serving quarn viewer at " + url);
    if (open_browser) open_in_browser(url);
    if (!server.serve()) throw Error("the viewer server stopped serving");
}

}  // namespace quarn::viewer
