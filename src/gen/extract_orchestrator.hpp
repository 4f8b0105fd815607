#pragma once

#include <cstdint>
#include <vector>

#include "config/generator_config.hpp"
#include "gen/extract_assignment.hpp"
#include "gen/orchestrator.hpp"

namespace quarn::gen {

// Runs one extraction agent per assignment on the shared orchestrator;
// results in completion order.
[[nodiscard]] std::vector<AgentResult> run_extraction(const config::GeneratorConfig& generator,
                                                      std::vector<ExtractAssignment> assignments, Verbosity verbosity,
                                                      OrchestratorOptions options = {});

}  // namespace quarn::gen
