#pragma once

// A scripted stand-in for a model provider, on 127.0.0.1. It answers each
// request with the next step of its script, in the wire format the request
// path asks for ("/v1/messages": Anthropic Messages; ".../chat/completions":
// OpenAI chat completions), and records every request it receives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarn::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;                                          // raw bytes

    // The first header of that name (any case), or none.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] nlohmann::json body_json() const { return nlohmann::json::parse(body); }
    [[nodiscard]] nlohmann::json to_json() const;  // the log line form
};

// One scripted answer. In JSON (the script file form):
//   {"reply": {"text": "...", "tool_calls": [{"id","name","input"} | {"id","name","arguments": "raw"}],
//              "stop": "end_turn" | "tool_use" | "max_tokens" | any word,
//              "usage": {"input_tokens", "output_tokens", "cache_read_input_tokens",
//                        "cache_creation_input_tokens"}}}
//     a model answer, rendered for the wire format of the request; further keys
//     for shapes real services send:
//       "blocks": [...]         Anthropic: the content array exactly as given
//                               (thinking blocks, empty text) instead of text/tool_calls;
//       "finish_reason": "..."  OpenAI: this word whatever the stop would map to;
//       "refusal": "..."        OpenAI: the message's refusal text;
//       "raw_usage": {...}      the usage object exactly as given (null counts);
//   {"status": 429, "body": "text or any JSON value", "headers": {"Location": "..."}}
//     a raw answer (status defaults to 200);
//   {"body_bytes": 70000000}  a body of that many bytes ("x"), with any status;
//   {"drop": true}            close the connection without answering;
//   {"delay_ms": 1500, ...}   answer that long after the connection arrived
//     (with any of the above);
//   {"truncate_body": true, ...} announce the full body but send half of it, then
//     wait delay_after_headers_ms (if any) and close;
//   {"repeat": 6, ...}        the step six times;
//   {"when_body_contains": "agent_1", ...} the step serves only requests whose raw
//     body holds that text (agents running in parallel each get their own
//     steps). Each request takes the first remaining step that fits it.
struct ScriptStep {
    std::optional<nlohmann::json> reply;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool drop = false;
    int delay_ms = 0;
    bool truncate_body = false;
    int delay_after_headers_ms = 0;
    std::string when_body_contains;
    std::size_t body_bytes = 0;

    static ScriptStep from_json(const nlohmann::json& step);
    static ScriptStep text(std::string text, std::uint32_t input_tokens = 10, std::uint32_t output_tokens = 5);
    static ScriptStep raw(int status, std::string body);
};

// Parses a script: an array of steps, or {"steps": [...]}; "repeat" expanded.
std::vector<ScriptStep> parse_script(const nlohmann::json& script);

class FakeModelServer {
public:
    explicit FakeModelServer(std::vector<ScriptStep> script = {});
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer&) = delete;
    FakeModelServer& operator=(const FakeModelServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string base_url() const;  // "http://127.0.0.1:<port>"

    void push(ScriptStep step);
    // Every request so far, in arrival order.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // Appends each request as one JSON line to `path` as it arrives.
    void log_to(std::filesystem::path path);

private:
    void accept_loop();
    void serve(int fd, std::chrono::steady_clock::time_point accepted);
    ScriptStep next_step(const std::string& body);
    bool wait_or_stop(int ms);
    bool wait_until_or_stop(std::chrono::steady_clock::time_point until);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::deque<ScriptStep> script_;
    std::vector<RecordedRequest> requests_;
    std::optional<std::filesystem::path> log_path_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace quarn::testing
