#include "gen/tool_support.hpp"

#include "common/json.hpp"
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

std::optional<std::string> text_arg(const llm::Json& input, std::string_view key) {
    if (!input.is_object()) return std::nullopt;
    const auto it = input.find(std::string(key));
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> count_arg(const llm::Json& input, std::string_view key) {
    if (!input.is_object()) return std::nullopt;
    const auto it = input.find(std::string(key));
    if (it == input.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

const llm::Json* array_arg(const llm::Json& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    const auto it = input.find(std::string(key));
    if (it == input.end() || !it->is_array()) return nullptr;
    return &*it;
}

void report_progress_line(std::string_view agent_id, std::string_view status, std::string_view message,
                          std::uint64_t completed, std::uint64_t total) {
    print_err_line(fmt::format("  [agent {}] {}: {} ({}/{})", agent_id, terminal_safe(status),
                               terminal_safe(message), completed, total));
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
