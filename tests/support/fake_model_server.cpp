/*
 * A loopback HTTP server that answers each request from a queue of scripted steps, for tests of
 * model clients. The constructor binds an ephemeral port and starts an acceptor thread, which
 * polls the listening socket and a wake pipe and starts one worker thread per connection. Each
 * worker reads one request and records and optionally logs it under `mutex_`. It then takes the
 * first matching step, applies its delay, drop or truncation, and renders a reply as OpenAI
 * chat-completion or Anthropic message JSON depending on the path. The destructor sets
 * `stopping_`, wakes every waiter and joins the threads.
 */
#include "support/fake_model_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quarn::testing {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

// Compares ASCII case-insensitively, as header names require. The cast to unsigned char keeps
// `tolower` defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Compact output, with invalid UTF-8 replaced rather than making `dump` throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Unlisted codes still get a phrase, so the status line always has three parts.
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 529: return "Overloaded";
        default: return "Status";
    }
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // `send` may write only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A reply without usage counts as all zeros.
json usage_of(const json& reply) { return reply.value("usage", json::object()); }

std::uint64_t count(const json& usage, const char* key) { return usage.value(key, std::uint64_t{0}); }

// An explicit "stop" wins. Otherwise a non-empty "tool_calls" gives "tool_use" and anything else
// "end_turn".
std::string stop_word(const json& reply) {
    if (reply.contains("stop")) return reply["stop"].get<std::string>();
    return reply.contains("tool_calls") && !reply["tool_calls"].empty() ? "tool_use" : "end_turn";
}

// Text comes before tool calls in the content list. "blocks" and "raw_usage" replace the built
// content and usage wholesale, so a script can send shapes the builder would never produce.
std::string render_anthropic(const json& reply) {
    ordered content = ordered::array();
    if (reply.contains("text")) content.push_back({{"type", "text"}, {"text", reply["text"]}});
    for (const json& call : reply.value("tool_calls", json::array())) {
        content.push_back({{"type", "tool_use"},
                           {"id", call["id"]},
                           {"name", call["name"]},
                           {"input", call.value("input", json::object())}});
    }
    if (reply.contains("blocks")) content = reply["blocks"];
    json usage = usage_of(reply);
    ordered out = {{"id", "msg_fake"},
                   {"type", "message"},
                   {"role", "assistant"},
                   {"model", "fake-model"},
                   {"content", content},
                   {"stop_reason", stop_word(reply)},
                   {"stop_sequence", nullptr},
                   {"usage",
                    {{"input_tokens", count(usage, "input_tokens")},
                     {"output_tokens", count(usage, "output_tokens")},
                     {"cache_creation_input_tokens", count(usage, "cache_creation_input_tokens")},
                     {"cache_read_input_tokens", count(usage, "cache_read_input_tokens")}}}};
    if (reply.contains("raw_usage")) out["usage"] = reply["raw_usage"];
    return out.dump();
}

std::string render_openai(const json& reply) {
    std::string stop = stop_word(reply);
    // Anthropic stop words are mapped to OpenAI ones, and "finish_reason" overrides the result
    // after mapping.
    if (stop == "end_turn")
        stop = "stop";
    else if (stop == "tool_use")
        stop = "tool_calls";
    else if (stop == "max_tokens")
        stop = "length";
    if (reply.contains("finish_reason")) stop = reply["finish_reason"].get<std::string>();
    // Without "text" the content is JSON null.
    ordered message = {{"role", "assistant"}, {"content", reply.contains("text") ? ordered(reply["text"]) : ordered()}};
    if (reply.contains("refusal")) message["refusal"] = reply["refusal"];
    if (reply.contains("tool_calls") && !reply["tool_calls"].empty()) {
        ordered calls = ordered::array();
        for (const json& call : reply["tool_calls"]) {
            // A given "arguments" string is sent verbatim, even if it is not valid JSON; otherwise
            // "input" is serialized.
            std::string arguments = call.contains("arguments") ? call["arguments"].get<std::string>()
                                                               : dump(call.value("input", json::object()));
            calls.push_back({{"id", call["id"]},
                             {"type", "function"},
                             {"function", {{"name", call["name"]}, {"arguments", arguments}}}});
        }
        message["tool_calls"] = calls;
    }
    json usage = usage_of(reply);
    // Prompt tokens include cache reads: input 10, cache read 5 and output 3 give prompt 15 and
    // total 18.
    std::uint64_t prompt = count(usage, "input_tokens") + count(usage, "cache_read_input_tokens");
    ordered out = {{"id", "chatcmpl-fake"},
                   {"object", "chat.completion"},
                   {"model", "fake-model"},
                   {"choices", ordered::array({{{"index", 0}, {"message", message}, {"finish_reason", stop}}})},
                   {"usage",
                    {{"prompt_tokens", prompt},
                     {"completion_tokens", count(usage, "output_tokens")},
                     {"total_tokens", prompt + count(usage, "output_tokens")}}}};
    if (reply.contains("raw_usage")) out["usage"] = reply["raw_usage"];
    return out.dump();
}

// The query is dropped first, so "/v1/chat/completions?x=1" counts as an OpenAI path.
bool is_openai_path(std::string_view path) {
    auto query = path.find('?');
    if (query != std::string_view::npos) path = path.substr(0, query);
    return path.ends_with("/chat/completions");
}

}  // namespace

// Returns the first header whose name matches case-insensitively, so a repeated header yields its
// first value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

json RecordedRequest::to_json() const {
    nlohmann::json header_list = nlohmann::json::array();
    for (const auto& [key, value] : headers) header_list.push_back(nlohmann::json::array({key, value}));
    return nlohmann::json{{"method", method}, {"path", path}, {"headers", header_list}, {"body", body}};
}

ScriptStep ScriptStep::from_json(const json& step) {
    ScriptStep out;
    if (step.contains("reply")) out.reply = step["reply"];
    out.status = step.value("status", 200);
    if (step.contains("body"))
        out.body = step["body"].is_string() ? step["body"].get<std::string>() : dump(step["body"]);
    const json headers = step.value("headers", json::object());
    for (const auto& [key, value] : headers.items()) {
        // Header values must be JSON strings, since `get<std::string>` throws on anything else.
        out.headers.emplace_back(key, value.get<std::string>());
    }
    out.drop = step.value("drop", false);
    out.delay_ms = step.value("delay_ms", 0);
    out.truncate_body = step.value("truncate_body", false);
    out.delay_after_headers_ms = step.value("delay_after_headers_ms", 0);
    out.when_body_contains = step.value("when_body_contains", std::string());
    // Every absent key keeps its default, so an empty step is a plain 200 with an empty body.
    out.body_bytes = step.value("body_bytes", std::size_t{0});
    return out;
}

ScriptStep ScriptStep::text(std::string text, std::uint32_t input_tokens, std::uint32_t output_tokens) {
    ScriptStep step;
    step.reply =
        json{{"text", std::move(text)}, {"usage", {{"input_tokens", input_tokens}, {"output_tokens", output_tokens}}}};
    return step;
}

ScriptStep ScriptStep::raw(int status, std::string body) {
    ScriptStep step;
    step.status = status;
    step.body = std::move(body);
    return step;
}

std::vector<ScriptStep> parse_script(const json& script) {
    // Accepts either a bare array or an object with a "steps" array; `at` throws when the object
    // has no "steps".
    const json& steps = script.is_object() ? script.at("steps") : script;
    if (!steps.is_array()) throw std::runtime_error("a script is an array of steps");
    std::vector<ScriptStep> out;
    for (const json& step : steps) {
        int repeat = step.value("repeat", 1);
        ScriptStep parsed = ScriptStep::from_json(step);
        // "repeat" copies the step that many times; zero or a negative count drops it.
        for (int i = 0; i < repeat; ++i) out.push_back(parsed);
    }
    return out;
}

FakeModelServer::FakeModelServer(std::vector<ScriptStep> script) : script_(script.begin(), script.end()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake model server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, which `getsockname` then reads back.
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake model server: cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The pipe exists only so the destructor can wake the acceptor out of its blocking poll.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake model server: pipe failed");
    }
    // Started last, so every member the acceptor uses is already set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeModelServer::~FakeModelServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so a worker in `wait_until_or_stop` cannot miss it between checking
        // the predicate and sleeping.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    char byte = 0;
    static_cast<void>(::write(wake_[1], &byte, 1));
    // The acceptor is joined first because it alone appends to `workers_` without a lock; only
    // after it returns is the list stable to join.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FakeModelServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The new step is queued last, behind every step already waiting.
void FakeModelServer::push(ScriptStep step) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(step));
}

std::vector<RecordedRequest> FakeModelServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while workers keep recording.
    return requests_;
}

void FakeModelServer::log_to(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    // Applies only to requests recorded after this call.
    log_path_ = std::move(path);
}

void FakeModelServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Waits without a timeout; a signal interruption is retried, and any other poll error ends
        // the loop.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake byte or the stop flag ends accepting even if a connection is also pending.
        if (stopping_ || (fds[1].revents & POLLIN) != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const auto accepted = std::chrono::steady_clock::now();
        workers_.emplace_back([this, fd, accepted] {
            serve(fd, accepted);
            ::close(fd);
        });
    }
}

// Returns true when the time passed and false when the server is stopping.
bool FakeModelServer::wait_or_stop(int ms) {
    return wait_until_or_stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool FakeModelServer::wait_until_or_stop(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return !stop_cv_.wait_until(lock, until, [this] { return stopping_.load(); });
}

ScriptStep FakeModelServer::next_step(const std::string& body) {
    std::lock_guard lock(mutex_);
    for (auto it = script_.begin(); it != script_.end(); ++it) {
        // Steps with a body filter that does not match are skipped and stay queued for later
        // requests.
        if (!it->when_body_contains.empty() && body.find(it->when_body_contains) == std::string::npos) continue;
        ScriptStep step = std::move(*it);
        script_.erase(it);
        return step;
    }
    // With the queue used up, each further request gets a 400 naming the cause.
    return ScriptStep::raw(400, R"({"error":"fake model server: no scripted response left"})");
}

void FakeModelServer::serve(int fd, std::chrono::steady_clock::time_point accepted) {
    // Read the head, then as many body bytes as Content-Length announces.
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        // The 200 ms timeout lets a worker waiting for headers notice shutdown.
        if (::poll(&pfd, 1, 200) == 0) {
            if (stopping_) return;
            continue;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
        head_end = data.find("\r\n\r\n");
    }
    RecordedRequest request;
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    std::size_t space1 = request_line.find(' ');
    // Request line "POST /v1/messages HTTP/1.1" gives method "POST" and path "/v1/messages".
    std::size_t space2 = request_line.find(' ', space1 + 1);
    request.method = std::string(request_line.substr(0, space1));
    request.path = std::string(request_line.substr(space1 + 1, space2 - space1 - 1));
    std::size_t content_length = 0;
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            if (iequals(name, "content-length")) content_length = std::stoul(std::string(value));
            request.headers.emplace_back(std::move(name), std::string(value));
        }
        pos = end + 2;
    }
    std::size_t body_start = head_end + 4;
    while (data.size() - body_start < content_length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    // Bytes beyond Content-Length are ignored, and a missing header means an empty body.
    request.body = data.substr(body_start, content_length);

    {
        std::lock_guard lock(mutex_);
        // Recorded and logged before a step is chosen, so dropped and delayed requests still
        // appear.
        requests_.push_back(request);
        if (log_path_) {
            std::ofstream log(*log_path_, std::ios::app | std::ios::binary);
            log << dump(request.to_json()) << '\n';
        }
    }

    ScriptStep step = next_step(request.body);
    // The delay counts from the connection's arrival, so the time this server
    // takes to start a thread and read the request is not added to it.
    if (step.delay_ms > 0 && !wait_until_or_stop(accepted + std::chrono::milliseconds(step.delay_ms))) return;
    // The connection closes without any response, since the worker closes the socket when `serve`
    // returns.
    if (step.drop) return;

    // "body_bytes" yields a body of that many 'x' characters, for size limits.
    std::string body = step.body_bytes > 0 ? std::string(step.body_bytes, 'x') : step.body;
    int status = step.status;
    // A structured reply overrides both the body and the status.
    if (step.reply) {
        body = is_openai_path(request.path) ? render_openai(*step.reply) : render_anthropic(*step.reply);
        status = 200;
    }
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    bool has_type = false;
    for (const auto& [name, value] : step.headers) has_type = has_type || iequals(name, "content-type");
    // JSON is the default type, added only when the step sets no Content-Type of its own.
    if (!has_type) response += "Content-Type: application/json\r\n";
    for (const auto& [name, value] : step.headers) response += name + ": " + value + "\r\n";
    // Content-Length always gives the full size, so a truncated reply is visibly short: a 100-byte
    // body is sent as 50 bytes announced as 100.
    response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (step.truncate_body) {
        response += body.substr(0, body.size() / 2);
        if (!send_all(fd, response)) return;
        // The socket stays open for the delay, so the client blocks mid-body before the connection
        // closes.
        if (step.delay_after_headers_ms > 0) wait_or_stop(step.delay_after_headers_ms);
        return;
    }
    response += body;
    // The write side is shut down to send end-of-stream, then the worker waits up to a second for
    // the client before closing.
    if (!send_all(fd, response)) return;
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket closes.
    pollfd pfd{fd, POLLIN, 0};
    ::poll(&pfd, 1, 1000);
}

}  // namespace quarn::testing
