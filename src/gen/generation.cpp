/*
 * Turns each generation assignment into an agent body and hands all of them to run_agents, which
 * runs them on one shared agent. Each body owns its assignment, plus copies of the manifest
 * handle, the manifest path, the read limit and the verbosity. When it runs, it builds its own
 * GenerateToolSet, so what each agent writes is recorded apart from the others while they all use
 * the same manifest.
 */
#include "gen/generation.hpp"

#include <fmt/format.h>

#include "gen/generate_tool_set.hpp"
#include "gen/generation_prompt.hpp"

namespace quarn::gen {

namespace {

// One generation agent: builds its tool set and prompt, runs the loop and
// reports what it wrote and how it ended.
AgentResult run_generation_agent(const llm::Agent& agent, const GenerateAssignment& assignment,
                                 const ManifestHandle& manifest, const std::filesystem::path& manifest_path,
                                 std::uint64_t read_source_limit, Verbosity verbosity) {
    // Built inside the body so each agent's tool set state starts empty; run_agent_task later
    // reads the write record from tools.state().
    GenerateToolSet tools(assignment, manifest, manifest_path, read_source_limit);
    // The starting detail reads like "3 groups, 7 clauses" and is printed only in verbose mode.
    return run_agent_task(agent, tools, tools.state(), assignment.id,
                          fmt::format("{} groups, {} clauses", assignment.groups.size(), assignment.clause_count()),
                          build_generation_prompt(assignment), generation_first_message(assignment.id),
                          AgentLines{"agent", verbosity});
}

}  // namespace

std::vector<AgentResult> run_generation(const config::GeneratorConfig& generator,
                                        std::vector<GenerateAssignment> assignments,
                                        const std::filesystem::path& manifest_path, const ManifestHandle& manifest,
                                        Verbosity verbosity, const OrchestratorOptions& options) {
    std::vector<AgentBody> bodies;
    bodies.reserve(assignments.size());
    const std::uint64_t limit = generator.read_source_limit_bytes;
    // The assignments vector is taken by value, so each element can be moved into its closure; the
    // moved-from elements are not read again.
    for (GenerateAssignment& assignment : assignments) {
        bodies.push_back(
            [assignment = std::move(assignment), manifest, manifest_path, limit, verbosity](const llm::Agent& agent) {
                return run_generation_agent(agent, assignment, manifest, manifest_path, limit, verbosity);
            });
    }
    return run_agents(generator, std::move(bodies), options);
}

}  // namespace quarn::gen
