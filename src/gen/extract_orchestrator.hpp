#pragma once

#include <cstdint>
#include <vector>

#include "config/generator_config.hpp"
#include "gen/extract_assignment.hpp"
#include "gen/orchestrator.hpp"

namespace quarn::gen {

// One extraction agent: its tool set and prompt, the loop, its report.
[[nodiscard]] AgentResult run_extraction_agent(const llm::Agent& agent, const ExtractAssignment& assignment,
                                               std::uint64_t read_source_limit, bool verbose);

// Runs one extraction agent per assignment on the shared orchestrator;
// results in completion order.
[[nodiscard]] std::vector<AgentResult> run_extraction(const config::GeneratorConfig& generator,
                                                      std::vector<ExtractAssignment> assignments, bool verbose,
                                                      OrchestratorOptions options = {});

}  // namespace quarn::gen
