#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "config/generator_config.hpp"
#include "gen/assignment.hpp"
#include "gen/orchestrator.hpp"
#include "gen/shared_manifest.hpp"
#include "llm/agent.hpp"

// The generation agents: one per assignment, each with its own generation
// tool set, sharing one provider and the run's manifest.
namespace quarn::gen {

// Runs every assignment's agent under max(parallelism, 1) permits and returns
// the results in completion order. No assignment: no provider is built. A
// provider that cannot be built throws its error before any agent starts. A
// failed model call is an errored result, not an exception.
[[nodiscard]] std::vector<AgentResult> run_generation(const config::GeneratorConfig& generator,
                                                      std::vector<GenerateAssignment> assignments,
                                                      const std::filesystem::path& manifest_path,
                                                      const ManifestHandle& manifest, Verbosity verbosity,
                                                      const OrchestratorOptions& options = {});

}  // namespace quarn::gen
