#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gen/assignment.hpp"
#include "gen/shared_manifest.hpp"
#include "gen/tool_registry.hpp"
#include "gen/tool_support.hpp"
#include "llm/agent.hpp"

namespace quarn::gen {

// The seven tools of a test-generation agent: get_assignment, read_source,
// list_source_files, write_test, write_tests_batch, check_compiles and
// report_progress. One per agent.
class GenerateToolSet final : public llm::ToolSet {
public:
    GenerateToolSet(GenerateAssignment assignment, ManifestHandle manifest, std::filesystem::path manifest_path,
                    std::uint64_t read_source_limit);

    [[nodiscard]] std::vector<llm::ToolDefinition> definitions() const override;
    llm::ToolOutput call(const std::string& name, const llm::Json& input) override;

    // Copies of what was written and what failed so far.
    [[nodiscard]] WriteRecord snapshot() const { return state_.snapshot(); }
    [[nodiscard]] const ToolSetState& state() const { return state_; }

private:
    llm::ToolOutput write_test(const llm::Json& input);
    llm::ToolOutput write_tests_batch(const llm::Json& input);
    llm::ToolOutput check_compiles(const llm::Json& input) const;

    GenerateAssignment assignment_;
    ManifestHandle manifest_;
    std::filesystem::path manifest_path_;
    std::uint64_t read_source_limit_;
    ToolSetState state_;
    ToolRegistry registry_;
};

}  // namespace quarn::gen
