#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "llm/agent.hpp"

// What the tool sets of every agent kind share: lenient argument reading,
// result conversion, guarded tool bodies, the progress line and the record of
// what an agent wrote.
namespace quarn::gen {

// The error ToolOutput of a message.
[[nodiscard]] llm::ToolOutput tool_error(std::string message);

// A success: the record as compact JSON, or "serialization error: {}".
[[nodiscard]] llm::ToolOutput tool_json(const nlohmann::ordered_json& record);

// Writes "  [agent {}] {}: {} ({}/{})" to standard error as one line; the
// model's status and message have their control characters replaced.
void report_progress_line(std::string_view agent_id, std::string_view status, std::string_view message,
                          std::uint64_t completed, std::uint64_t total);

// Runs a tool body; a body that fails unexpectedly becomes the error
// "{job} task panicked: {what}" instead of ending the agent.
template <class Body>
[[nodiscard]] llm::ToolOutput guarded_job(std::string_view job, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return tool_error(fmt::format("{} task panicked: {}", job, e.what()));
    } catch (...) {
        return tool_error(fmt::format("{} task panicked: unknown failure", job));
    }
}

// What a tool set wrote and which writes failed, as (what, message) pairs.
struct WriteRecord {
    std::vector<std::string> written;
    std::vector<std::pair<std::string, std::string>> write_errors;

    friend bool operator==(const WriteRecord&, const WriteRecord&) = default;
};

// The record of one tool set, shared between its tool calls and the agent
// task that reads it when the run has ended.
class ToolSetState {
public:
    void add_written(std::string what);
    void add_write_error(std::string what, std::string message);
    [[nodiscard]] WriteRecord snapshot() const;

private:
    mutable std::mutex mutex_;
    WriteRecord record_;
};

}  // namespace quarn::gen
