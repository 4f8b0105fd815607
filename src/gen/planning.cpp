/*
 * Turns a spec graph into work assignments for test-generating agents.
 * collect_clauses_for_generation makes one candidate group per section that has clauses, holding
 * pointers into the graph and a copy of its spec's source list. plan_generation_batches keeps each
 * group's clauses that the manifest marks stale (or all non-pending ones under Force::Yes) and
 * converts them to AssignmentClause values. It drops groups left empty, then deals the rest
 * round-robin into batches. Each batch becomes one assignment carrying the same project root,
 * config path, test directory, target language and deduplicated source list.
 */
#include "gen/planning.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/path_text.hpp"
#include "common/time.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "config/project.hpp"
#include "run/presets.hpp"
#include "spec/walk.hpp"

namespace quarn::gen {

namespace {

// One group per section with clauses, its path behind `prefix` (" > " between).
void collect_section_groups(const std::vector<spec::Section>& sections, const std::string& prefix,
                            const std::vector<std::string>& sources, std::vector<CandidateGroup>& out) {
    spec::SpecWalk walk(sections, {spec::Fallbacks::None});
    while (walk.next()) {
        const spec::WalkEvent& e = walk.event();
        // Only entering a section creates a group, so a section is counted once, however deep it
        // nests; sections without clauses are skipped.
        if (e.kind != spec::WalkEvent::Kind::EnterSection || e.section->clauses.empty()) continue;
        CandidateGroup group;
        // For example, spec "Auth" and walk path "Login" give "Auth > Login".
        group.section_path = prefix + " > " + walk.path();
        group.clauses.reserve(e.section->clauses.size());
        // These are pointers to clauses inside the section, so the section's clause vector must
        // not be resized while the group is in use.
        for (const auto& clause : e.section->clauses) group.clauses.push_back(&clause);
        // Every section of a spec gets the spec's full source list, so lists repeat across groups;
        // plan_generation_batches removes the duplicates.
        group.source_paths = sources;
        out.push_back(std::move(group));
    }
}

}  // namespace

std::vector<CandidateGroup> collect_clauses_for_generation(const spec::SpecGraph& graph) {
    std::vector<CandidateGroup> out;
    for (const auto& s : graph.specs) {
        collect_section_groups(s.sections, s.name, s.metadata.sources, out);
    }
    return out;
}

std::vector<const spec::Clause*> select_stale_clauses(const std::vector<const spec::Clause*>& clauses, Force force,
                                                      const config::Manifest& manifest) {
    std::vector<const spec::Clause*> kept;
    for (const spec::Clause* clause : clauses) {
        // Pending clauses are dropped before the Force check, so Force::Yes never brings them
        // back.
        if (clause->pending) continue;
        if (force == Force::Yes || manifest.is_stale(clause->id(), clause->content_hash, "")) {
            kept.push_back(clause);
        }
    }
    return kept;
}

AssignmentClause to_assignment_clause(const spec::Clause& clause) {
    AssignmentClause out;
    out.id = clause.id();
    out.keyword = std::string(spec::to_text(clause.keyword));
    out.text = clause.text();
    out.condition = clause.condition();
    // A temporal clause is labelled "MUST ALWAYS" when invariant, otherwise "MUST BY " followed by
    // its formatted deadline.
    if (clause.temporal()) {
        out.temporal = clause.temporal()->is_invariant()
                           ? std::string("MUST ALWAYS")
                           : "MUST BY " + common::format_duration(clause.temporal()->deadline);
    }
    out.content_hash = clause.content_hash;
    out.hints = clause.hints();
    out.otherwise.reserve(clause.otherwise().size());
    // Fallback clauses are converted by recursion, so their nesting matches the spec's own.
    for (const auto& fallback : clause.otherwise()) out.otherwise.push_back(to_assignment_clause(fallback));
    return out;
}

std::string target_language(const config::Config& config) {
    const std::string name = config::first_runner_name(config);
    const auto it = config.runner.find(name);
    // A runner name with no table of its own is passed along with a default RunnerConfig.
    return run::runner_test_language(it != config.runner.end() ? it->second : config::RunnerConfig{}, name);
}

namespace {

// The step of plan_generation_batches that turns the numbered batches into
// assignments.
std::vector<GenerateAssignment> build_generate_assignments(std::vector<std::vector<ClauseGroup>> batches,
                                                           const std::string& project_root,
                                                           const std::string& config_path, const std::string& test_dir,
                                                           const std::string& target_language,
                                                           const std::vector<std::string>& source_paths) {
    std::vector<GenerateAssignment> out;
    out.reserve(batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        GenerateAssignment a;
        // Ids follow the batch index: agent_0, agent_1, and so on.
        a.id = "agent_" + std::to_string(i);
        a.project_root = project_root;
        a.config_path = config_path;
        a.test_dir = test_dir;
        a.target_language = target_language;
        a.source_paths = source_paths;
        // The batches were taken by value, so their groups are moved here, not copied.
        a.groups = std::move(batches[i]);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

std::vector<GenerateAssignment> plan_generation_batches(const std::vector<CandidateGroup>& groups,
                                                        const config::Manifest& manifest,
                                                        const config::LoadedConfig& loaded,
                                                        const std::filesystem::path& test_dir,
                                                        std::size_t wanted_agents, Force force) {
    // A configuration named without a directory lies in the working directory.
    const std::string root_text = loaded.project_root.empty() ? "." : common::path_text(loaded.project_root);
    const std::string language = target_language(loaded.config);

    std::vector<ClauseGroup> clause_groups;
    for (const auto& group : groups) {
        const auto kept = select_stale_clauses(group.clauses, force, manifest);
        if (kept.empty()) continue;
        ClauseGroup cg;
        cg.section_path = group.section_path;
        cg.clauses.reserve(kept.size());
        for (const spec::Clause* clause : kept) cg.clauses.push_back(to_assignment_clause(*clause));
        // These are copied as given; groups built by collect_section_groups leave them empty.
        cg.conditions = group.conditions;
        clause_groups.push_back(std::move(cg));
    }
    // When nothing is stale, no agent is planned at all.
    if (clause_groups.empty()) return {};

    // With 5 groups and 3 wanted agents there are 3 batches: groups 0 and 3, groups 1 and 4, and
    // group 2. With 0 wanted there is 1 batch, and with 10 wanted there are 5 batches of one group
    // each. The batch count never exceeds the group count, so no batch is empty.
    const std::size_t batch_count = std::max<std::size_t>(std::min(clause_groups.size(), wanted_agents), 1);
    std::vector<std::vector<ClauseGroup>> batches(batch_count);
    for (std::size_t i = 0; i < clause_groups.size(); ++i) {
        batches[i % batch_count].push_back(std::move(clause_groups[i]));
    }

    // Every group's sources count, also those of groups with nothing stale.
    std::vector<std::string> source_paths;
    // The set only rejects repeats; the vector keeps each path in the order it first appears.
    std::unordered_set<std::string> seen;
    for (const auto& group : groups) {
        for (const auto& source : group.source_paths) {
            if (seen.insert(source).second) source_paths.push_back(source);
        }
    }

    return build_generate_assignments(std::move(batches), root_text, common::path_text(loaded.config_path),
                                      common::path_text(test_dir), language, source_paths);
}

}  // namespace quarn::gen
