/*
 * Turns each extraction assignment into an agent body and runs all the bodies through the shared
 * orchestrator. Each body owns its assignment. When invoked, it builds a fresh tool set from that
 * assignment. It then passes the tool set, its state, the assignment id, a "{n} groups" summary,
 * the system prompt and the first message into the common agent task loop.
 */
#include "gen/extract_orchestrator.hpp"

#include <fmt/format.h>

#include "gen/extract_prompt.hpp"
#include "gen/extract_tools.hpp"

namespace quarn::gen {

namespace {

// One extraction agent: its tool set and prompt, the loop, its report.
AgentResult run_extraction_agent(const llm::Agent& agent, const ExtractAssignment& assignment,
                                 std::uint64_t read_source_limit, Verbosity verbosity) {
    // A new tool set for each run, so no written-spec or error record carries over from one agent
    // to another.
    ExtractToolSet tools(assignment, read_source_limit);
    return run_agent_task(agent, tools, tools.state(), assignment.id,
                          fmt::format("{} groups", assignment.groups.size()), build_extraction_prompt(assignment),
                          extraction_first_message(assignment.id), AgentLines{"extract agent", verbosity});
}

}  // namespace

std::vector<AgentResult> run_extraction(const config::GeneratorConfig& generator,
                                        std::vector<ExtractAssignment> assignments, Verbosity verbosity,
                                        OrchestratorOptions options) {
    std::vector<AgentBody> bodies;
    bodies.reserve(assignments.size());
    const std::uint64_t limit = generator.read_source_limit_bytes;
    for (ExtractAssignment& assignment : assignments) {
        // Each assignment is moved into its body, leaving the local vector's entries moved-from;
        // the read limit and verbosity are copied into every body.
        bodies.emplace_back([assignment = std::move(assignment), limit, verbosity](const llm::Agent& agent) {
            return run_extraction_agent(agent, assignment, limit, verbosity);
        });
    }
    // This overrides any failure prefix the caller put in the options.
    options.failure_prefix = "extract agent task panicked";
    return run_agents(generator, std::move(bodies), options);
}

}  // namespace quarn::gen
