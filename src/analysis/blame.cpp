/*
 * Explains a clause's state from one run's results and recent git history. blame_clause looks up
 * the clause's result, and a missing result or a pass ends early with a short narrative. Otherwise
 * it reads the last twenty commits and a diff stat over HEAD~5..HEAD, limited to the source files
 * of the specs that hold the clause, and writes both into the narrative. The newest commit read
 * becomes the likely commit. A failing git command only changes the narrative text.
 */
#include "analysis/blame.hpp"

#include <fmt/format.h>

#include "spec/queries.hpp"

namespace quarn::analysis {

namespace {

// Commits read from the log; only the first kNarrativeCommits of them are listed in the narrative.
constexpr int kHistoryCount = 20;
constexpr int kNarrativeCommits = 10;
// Depth of the diff window HEAD~5..HEAD; with fewer than five earlier commits that range does not
// resolve, git fails, and the diff section is left out.
constexpr int kDiffDepth = 5;

// Concatenates metadata.sources of every spec that contains the clause, in spec order; a source
// named by several specs appears several times.
std::vector<std::string> related_source_paths(const std::vector<spec::Spec>& specs, const std::string& clause_id) {
    std::vector<std::string> paths;
    for (const spec::Spec& s : specs) {
        if (!find_clause_in_sections(s.sections, clause_id)) continue;
        paths.insert(paths.end(), s.metadata.sources.begin(), s.metadata.sources.end());
    }
    return paths;
}

// Prefers the detailed failure message, then the result's general message, then a fixed
// placeholder, so the narrative always has a failure line.
std::string failure_text(const run::TestResult& result) {
    if (result.details().failure_message) return *result.details().failure_message;
    if (result.message()) return *result.message();
    return "(no failure message)";
}

}  // namespace

bool find_clause_in_sections(const std::vector<spec::Section>& sections, const std::string& clause_id) {
    return spec::find_clause_exact(sections, clause_id) != nullptr;
}

BlameResult blame_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs,
                         const run::RunResult& run_result, const Git& git) {
    BlameResult blame;
    blame.clause_id = clause_id;

    // Of several results (a test's cases, subtests) the one every report of
    // the run shows: the strictest, the later on a tie.
    const run::ResultIndex index = run::build_result_index(run_result.results);
    const run::TestResult* result = index.find(clause_id);
    if (result == nullptr) {
        blame.narrative =
            fmt::format("Clause {} was not found in the test results. It may not have a generated test yet.",
                        clause_id);
        blame.suggested_fix = "Run `quarn generate` to create tests for this clause";
        return blame;
    }
    if (result->status == run::TestStatus::Passed) {
        blame.narrative = fmt::format("Clause {} is currently passing.", clause_id);
        // The current time, i.e. when blame ran, not a time read from history.
        blame.last_passed = common::now_utc();
        return blame;
    }
    blame.first_failed = common::now_utc();

    const std::vector<std::string> related = related_source_paths(specs, clause_id);

    std::optional<std::vector<CommitInfo>> history;
    const GitResult log = git.run({"log", fmt::format("--max-count={}", kHistoryCount), kLogFormat});
    // A failed log leaves `history` unset, which the narrative reports as no git history; a
    // successful log with no readable lines gives an empty list instead.
    if (log.ok()) history = parse_log(log.out);

    std::vector<std::string> diff_args = {"diff", fmt::format("HEAD~{}..HEAD", kDiffDepth), "--stat"};
    // With no related sources the stat covers the whole tree; otherwise "--" makes git take the
    // following names as paths, never as revisions.
    if (!related.empty()) {
        diff_args.emplace_back("--");
        diff_args.insert(diff_args.end(), related.begin(), related.end());
    }
    const GitResult diff = git.run(diff_args);

    std::string& n = blame.narrative;
    n = fmt::format("Clause {} is failing with status {}.\n\nFailure: {}\n", clause_id, run::to_text(result->status),
                    failure_text(*result));
    if (!history) {
        n += "\nUnable to retrieve git history (not a git repository?).\n";
    } else if (history->empty()) {
        n += "\nNo recent commits found.\n";
    } else {
        n += "\nRecent commits:\n";
        int shown = 0;
        for (const CommitInfo& c : *history) {
            // The comparison uses the value before the increment, so ten commits print: iterations
            // 0 to 9 print and the eleventh breaks.
            if (shown++ == kNarrativeCommits) break;
            n += fmt::format("  {} {} ({})\n", short_hash(c.hash), c.message, c.author);
        }
    }
    // A failed or empty diff simply leaves this section out.
    if (diff.ok() && !diff.out.empty()) {
        n += fmt::format("\nRecent changes to related source files:\n{}\n", diff.out);
    }

    if (history && !history->empty()) {
        // git log lists the newest commit first, so the front entry is the most recent one.
        const CommitInfo& newest = history->front();
        blame.likely_commit = newest;
        blame.suggested_fix = fmt::format("Investigate commit {} ({}) for changes that may have broken this clause",
                                          short_hash(newest.hash), newest.message);
    }
    return blame;
}

BlameResult blame_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs,
                         const run::RunResult& run_result) {
    common::SystemProcessRunner runner;
    return blame_clause(clause_id, specs, run_result, Git(runner));
}

}  // namespace quarn::analysis
