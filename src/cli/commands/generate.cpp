#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/interrupt.hpp"
#include "common/path_text.hpp"
#include "common/warning.hpp"
#include "config/manifest.hpp"
#include "config/project.hpp"
#include "gen/generation.hpp"
#include "gen/planning.hpp"
#include "gen/shared_manifest.hpp"
#include "gen/terminal_text.hpp"
#include "spec/queries.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;

void say(std::string_view line) { gen::print_err_line(line); }

// Ends the process once the summary is out, as check and run do: every agent
// thread has been joined, the manifest is saved and nothing is buffered
// (lines are written whole at once), so the destructors and the network
// library's exit handlers would only free what the system takes back anyway.
[[noreturn]] void end_generate(int status) { std::_Exit(status); }

struct Tally {
    std::size_t generated = 0;
    std::size_t errors = 0;
};

// Verbose output adds the cached tokens to each agent's result.
void print_agent_result(const gen::AgentResult& r, gen::Verbosity verbosity, Tally& tally) {
    const gen::CacheLine cache = verbosity == gen::Verbosity::Verbose ? gen::CacheLine::Shown : gen::CacheLine::Hidden;
    say(gen::agent_result_text(r, "agent", cache));
    tally.generated += r.written.size();
    tally.errors += r.errors.size() + r.write_errors.size();
}

// The non-pending clauses whose test is missing or stale, in walk order.
std::vector<std::string> stale_clauses(const std::vector<gen::CandidateGroup>& groups, const config::Manifest& manifest,
                                       bool force) {
    std::vector<std::string> stale;
    for (const gen::CandidateGroup& group : groups) {
        for (const spec::Clause* clause : group.clauses) {
            if (clause->pending) continue;
            if (force || manifest.is_stale(clause->id(), clause->content_hash, "")) stale.emplace_back(clause->id());
        }
    }
    return stale;
}

}  // namespace

int generate_command(const Cli& cli, const GenerateArgs& args) {
    // An interrupt ends the run at once; the test files and the manifest
    // being replaced then keep their old content, and no temporary file of
    // theirs is left beside them.
    const common::TempFilesRemovedOnSignal temp_cleanup;
    warn_unused_path(args.path);
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const spec::SpecGraph graph = config::load_specs(loaded);

    const fs::path test_dir = config::default_test_dir(loaded);
    config::require_inside_project(loaded.project_root, test_dir, "the test directory");
    std::error_code ec;
    fs::create_directories(test_dir, ec);
    if (ec) throw Error(os_error_text(ec.value()));
    const fs::path manifest_path = test_dir / "manifest.toml";

    // --check only reads: a manifest that does not load is left untouched.
    // Otherwise an unreadable one is kept as manifest.toml.bak by the first save.
    bool keep_unreadable = false;
    config::Manifest manifest;
    if (args.check) {
        try {
            manifest = config::Manifest::load(manifest_path);
        } catch (const std::exception& e) {
            keep_unreadable = true;
            common::warn_on_stderr(fmt::format("{}; it is left unchanged", e.what()));
        }
    } else {
        manifest = config::Manifest::load_or_empty(manifest_path);
    }

    // The test directory is inside the project; the manifest may still be a
    // link that leads out.
    manifest.confine_to(loaded.project_root);

    // The entries this run may drop once it is done: those it read here and
    // those its agents write. Another run may save entries meanwhile for a
    // spec this one never read.
    std::unordered_set<std::string> owned;
    for (const auto& [id, entry] : manifest.entries) owned.insert(id);

    const std::vector<gen::CandidateGroup> groups = gen::collect_clauses_for_generation(graph);
    Tally tally;
    std::size_t stale_count = 0;
    bool all_errored = false;

    if (args.check) {
        for (const std::string& id : stale_clauses(groups, manifest, args.force)) {
            say(fmt::format("  stale: {}", id));
            ++stale_count;
        }
    } else {
        const config::GeneratorConfig& generator = loaded.config.generator;
        std::vector<gen::GenerateAssignment> assignments =
            gen::plan_generation_batches(groups, manifest, loaded, test_dir,
                                         std::max<std::size_t>(generator.parallelism, 1),
                                         args.force ? gen::Force::Yes : gen::Force::No);
        if (assignments.empty()) {
            say("All tests up to date, nothing to generate.");
        } else {
            std::size_t clauses = 0;
            for (const auto& a : assignments) clauses += a.clause_count();
            say(fmt::format("{} assignments, {} clauses to generate", assignments.size(), clauses));

            auto shared = std::make_shared<gen::SharedManifest>(std::move(manifest), common::warn_on_stderr);
            const gen::Verbosity verbosity = cli.verbose ? gen::Verbosity::Verbose : gen::Verbosity::Quiet;
            const std::vector<gen::AgentResult> results =
                gen::run_generation(generator, std::move(assignments), manifest_path, shared, verbosity);
            for (const gen::AgentResult& r : results) {
                print_agent_result(r, verbosity, tally);
                owned.insert(r.written.begin(), r.written.end());
            }
            all_errored = gen::every_agent_errored(results);
            if (shared.use_count() != 1) throw Error("manifest still has outstanding references");
            manifest = shared->release();
        }
    }

    std::vector<std::string> ids;
    for (const spec::Spec& s : graph.specs) spec::collect_clause_ids(s.sections, ids);
    manifest.retain_clauses(ids, owned);
    if (!keep_unreadable) manifest.save(manifest_path, common::warn_on_stderr);

    say(fmt::format("\n{} generated, {} errors", tally.generated, tally.errors));
    if (args.check && stale_count != 0) {
        say(fmt::format("{} stale clauses", stale_count));
        end_generate(1);
    }
    // A wrong key or a dead endpoint fails every agent: not a success.
    end_generate(all_errored ? 1 : 0);
}

}  // namespace quarn::cli
