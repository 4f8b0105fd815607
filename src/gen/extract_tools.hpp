#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gen/extract_assignment.hpp"
#include "gen/tool_registry.hpp"
#include "gen/tool_support.hpp"
#include "llm/agent.hpp"

namespace quarn::gen {

// The six tools of one extraction agent: get_assignment, read_source,
// list_source_files, validate_spec, write_spec and report_progress.
class ExtractToolSet final : public llm::ToolSet {
public:
    ExtractToolSet(ExtractAssignment assignment, std::uint64_t read_source_limit);
    // The registered tools refer to this object.
    ExtractToolSet(const ExtractToolSet&) = delete;
    ExtractToolSet& operator=(const ExtractToolSet&) = delete;

    [[nodiscard]] std::vector<llm::ToolDefinition> definitions() const override { return registry_.definitions(); }
    llm::ToolOutput call(const std::string& name, const llm::Json& input) override;

    // The target paths written (or printed in a dry run) and the failed writes.
    [[nodiscard]] WriteRecord snapshot() const { return state_.snapshot(); }
    [[nodiscard]] const ToolSetState& state() const { return state_; }

private:
    llm::ToolOutput write_spec(const llm::Json& input);

    ExtractAssignment assignment_;
    std::uint64_t read_source_limit_;
    ToolSetState state_;
    ToolRegistry registry_;
};

}  // namespace quarn::gen
