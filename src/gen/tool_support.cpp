#include "gen/tool_support.hpp"

#include "common/json.hpp"
#include "common/text.hpp"
#include "gen/terminal_text.hpp"

namespace quarn::gen {

llm::ToolOutput tool_error(std::string message) { return llm::ToolOutput::error(std::move(message)); }

llm::ToolOutput tool_json(const nlohmann::ordered_json& record) {
    try {
        return llm::ToolOutput::success(common::dump_json(record));
    } catch (const std::exception& e) {
        return tool_error(fmt::format("serialization error: {}", e.what()));
    }
}

void report_progress_line(std::string_view agent_id, std::string_view status, std::string_view message,
                          std::uint64_t completed, std::uint64_t total) {
    print_err_line(fmt::format("  [agent {}] {}: {} ({}/{})", agent_id, common::terminal_safe(status),
                               common::terminal_safe(message), completed, total));
}

void ToolSetState::add_written(std::string what) {
    const std::lock_guard lock(mutex_);
    record_.written.push_back(std::move(what));
}

void ToolSetState::add_write_error(std::string what, std::string message) {
    const std::lock_guard lock(mutex_);
    record_.write_errors.emplace_back(std::move(what), std::move(message));
}

WriteRecord ToolSetState::snapshot() const {
    const std::lock_guard lock(mutex_);
    return record_;
}

}  // namespace quarn::gen
