#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "analysis/audit.hpp"
#include "cli/commands/commands.hpp"
#include "common/error.hpp"
#include "common/interrupt.hpp"
#include "common/path_text.hpp"
#include "config/project.hpp"
#include "gen/extract_orchestrator.hpp"
#include "gen/extract_plan.hpp"
#include "gen/extract_report.hpp"
#include "gen/terminal_text.hpp"

namespace quarn::cli {

namespace {

namespace fs = std::filesystem;

void say(std::string_view line) { gen::print_err_line(line); }

// The audit of the existing specs; a project whose specs do not load, or
// that has none, is extracted without one.
void audit_existing_specs(const config::LoadedConfig& loaded) {
    spec::SpecGraph graph;
    try {
        graph = config::load_specs(loaded);
    } catch (const std::exception&) {
        return;
    }
    if (graph.specs.empty()) return;
    std::string block = gen::render_audit_block(analysis::run_audit(graph.specs));
    block.pop_back();  // the writer ends the last line itself
    say(block);
}

std::vector<fs::path> source_roots(const ExtractArgs& args, const config::LoadedConfig& loaded) {
    std::vector<fs::path> roots = args.paths.empty() ? loaded.context_roots() : args.paths;
    if (roots.empty())
        throw Error("no source paths: pass paths as arguments or set [context].search_paths in quarn.toml");
    for (const fs::path& root : roots) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0)
            throw Error(fmt::format("source path does not exist: {}", common::path_text(root)));
    }
    return roots;
}

// A source root as the project root names it: the model's reading tools
// resolve every path against the project root, links resolved, and refuse
// what lies outside it.
fs::path below_project_root(const fs::path& root, const fs::path& project_root) {
    std::error_code ec;
    // A bare `--config quarn.toml` has an empty root: the working directory.
    const fs::path real_root = fs::canonical(project_root.empty() ? fs::path(".") : project_root, ec);
    if (ec)
        throw Error(fmt::format("cannot resolve the project root {}: {}", common::path_text(project_root),
                                os_error_text(ec.value())));
    const fs::path real = fs::canonical(root, ec);
    if (ec) throw Error(fmt::format("source path does not exist: {}", common::path_text(root)));
    const fs::path relative = real.lexically_relative(real_root);
    if (relative.empty() || *relative.begin() == "..") {
        throw Error(fmt::format("source path is outside the project root: {}", common::path_text(root)));
    }
    return relative;
}

fs::path specs_root_of(const ExtractArgs& args, const config::LoadedConfig& loaded) {
    if (args.out) return *args.out;
    const std::vector<fs::path>& roots = loaded.config.specs.roots;
    return loaded.project_root / (roots.empty() ? fs::path("quarn/") : roots.front());
}

void print_agent_results(const std::vector<gen::AgentResult>& results) {
    std::size_t written = 0;
    std::size_t errors = 0;
    for (const gen::AgentResult& r : results) {
        say(gen::agent_result_text(r, "extract agent", gen::CacheLine::Hidden));
        written += r.written.size();
        errors += r.errors.size() + r.write_errors.size();
    }
    say(fmt::format("\n{} written, {} errors", written, errors));
}

}  // namespace

int extract_command(const Cli& cli, const ExtractArgs& args) {
    // A forced draft replaces its spec through a temporary file: an
    // interrupt leaves the old spec or the new one, and no temporary file.
    const common::TempFilesRemovedOnSignal temp_cleanup;
    const config::LoadedConfig loaded = config::load_config(cli.config);
    if (!args.no_audit) audit_existing_specs(loaded);

    const std::vector<fs::path> roots = source_roots(args, loaded);
    std::vector<fs::path> recorded_roots;
    for (const fs::path& root : roots) recorded_roots.push_back(below_project_root(root, loaded.project_root));
    const fs::path specs_root = specs_root_of(args, loaded);
    // Before the first draft, the directory itself: its writer keeps each
    // draft below it, but a link or "../" there would take them all out.
    config::require_inside_project(loaded.project_root, specs_root, "the specs directory");
    std::error_code ec;
    fs::create_directories(specs_root, ec);
    if (ec) throw Error(os_error_text(ec.value()));

    gen::SourceWalk walk;
    walk.max_files = loaded.config.context.max_files;
    for (std::size_t i = 0; i < roots.size(); ++i) gen::collect_source_files(roots[i], walk, recorded_roots[i]);
    if (walk.added >= walk.max_files) {
        say(fmt::format("  note: stopped at max_files={} (set [context].max_files higher to include more)",
                        walk.max_files));
    }
    std::vector<gen::ExtractGroup> groups = gen::build_extract_groups(walk);
    if (groups.empty()) {
        say("No source files found to extract from.");
        return 0;
    }

    gen::ExtractTargets targets =
        gen::partition_extract_targets(std::move(groups), specs_root, args.dry_run, args.force);
    for (const gen::SkippedTarget& skipped : targets.skipped) {
        say(fmt::format("  skip: {} already exists (rerun with --force to overwrite)",
                        common::path_text(skipped.path)));
    }
    if (targets.draft.empty()) {
        say("Nothing to extract: every target already exists. Use --force to regenerate.");
        return 0;
    }
    std::size_t files = 0;
    for (const gen::ExtractGroup& group : targets.draft) files += group.source_files.size();
    say(fmt::format("{} spec file(s) to draft from {} source file(s){}", targets.draft.size(), files,
                    args.dry_run ? " (dry run)" : ""));

    const std::size_t agents = args.parallelism.value_or(loaded.config.generator.parallelism);
    gen::AssignmentSettings settings;
    settings.project_root = loaded.project_root.empty() ? "." : common::path_text(loaded.project_root);
    settings.config_path = common::path_text(loaded.config_path);
    settings.specs_root = common::path_text(specs_root);
    settings.dry_run = args.dry_run;
    settings.force = args.force;
    std::vector<gen::ExtractAssignment> assignments =
        gen::build_extract_assignments(gen::deal_extract_batches(std::move(targets.draft), agents), settings);

    config::GeneratorConfig generator = loaded.config.generator;
    if (args.model) generator.model = *args.model;
    const std::vector<gen::AgentResult> results =
        gen::run_extraction(generator, std::move(assignments),
                            cli.verbose ? gen::Verbosity::Verbose : gen::Verbosity::Quiet);
    print_agent_results(results);
    // A wrong key or a dead endpoint fails every agent: not a success.
    return gen::every_agent_errored(results) ? 1 : 0;
}

}  // namespace quarn::cli
