/*
 * Implements the MCP tool handlers and the table that lists them for tools/list and finds them for
 * tools/call. Each handler starts a stopwatch and reads its arguments with json_member_value, so
 * an absent argument takes its default and a missing clause_id throws. Every handler except
 * tool_check then loads the whole spec graph through load_project_specs. That function first
 * checks that each root, and each link the spec walk reads through, stays inside the project root.
 * The handler builds one JSON object from the graph, the manifest, the analysis modules or the
 * runners, and add_timing stamps it last.
 */
#include "mcp/tools.hpp"

#include <map>
#include <optional>
#include <string>

#include "analysis/audit.hpp"
#include "analysis/bisect.hpp"
#include "analysis/blame.hpp"
#include "analysis/survey.hpp"
#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "common/warning.hpp"
#include "config/manifest.hpp"
#include "config/project.hpp"
#include "mcp/views.hpp"
#include "run/command_runner.hpp"
#include "run/presets.hpp"
#include "run/runner_selection.hpp"
#include "spec/parser.hpp"

namespace quarn::mcp {

namespace {

namespace fs = std::filesystem;

std::string required_clause_id(const Json& arguments) {
    // An empty string passes this check; only a missing value throws.
    std::optional<std::string> id = common::json_member_value<std::string>(arguments, "clause_id");
    if (!id) throw Error("missing required argument: clause_id");
    return std::move(*id);
}

// The stem as the file system sees it: the name without its last extension;
// empty when the name is not UTF-8.
std::string file_stem_text(const fs::path& path) {
    // path::stem drops only the last extension, so "auth.quarn.md" gives "auth.quarn", and a
    // filter of "auth" or "quarn" matches it.
    const std::string stem = path.stem().string();
    // path_text alters a name that is not UTF-8, so such a name comes back empty; with a non-empty
    // filter that file is then always skipped.
    return common::path_text(stem) == stem ? stem : std::string();
}

}  // namespace

// Each root is checked before its walk starts, so a root outside the project throws before any
// file under it is visited.
void require_specs_inside(const fs::path& project_root, const std::vector<fs::path>& spec_roots) {
    for (const fs::path& root : spec_roots) {
        config::require_inside_project(project_root, root, "the spec root");
        common::WalkOptions options;
        // Following links makes the walk descend into linked directories too, so a link nested
        // inside one of them is reached and checked as well.
        options.links = common::LinkPolicy::Follow;
        common::walk_directory(root, options, [&](const common::WalkEntry& entry) {
            // Only a link can lead out of a directory that lies inside; of
            // the links, those the spec walk reads through.
            const bool read = entry.type == common::EntryType::Directory || entry.name.ends_with(".quarn.md");
            // A link to any other file is not checked, because the spec walk never reads it.
            if (entry.is_symlink && read) config::require_inside_project(project_root, entry.path, "the spec path");
            return common::WalkStep::Continue;
        });
    }
}

spec::SpecGraph load_project_specs(const fs::path& project_root, const std::vector<fs::path>& spec_roots) {
    // Checked before from_roots so that no file outside the project is ever parsed; the first
    // offending path throws config::require_inside_project's error.
    require_specs_inside(project_root, spec_roots);
    spec::SpecResult<spec::SpecGraph> graph = spec::SpecGraph::from_roots(spec_roots);
    // Any parse error anywhere fails the whole load, with every error text joined.
    if (!graph) throw Error("spec parse errors:\n" + spec::join_errors(graph.error()));
    return std::move(graph).value();
}

namespace {

// Adds "duration_ms" (since `start`) and "timestamp" (now) to an object;
// other values come back unchanged.
Json add_timing(const common::Stopwatch& start, Json value) {
    // Every handler in this file passes an object, so the pass-through only matters for other
    // callers.
    if (!value.is_object()) return value;
    // Measured here, at the end, so the duration covers spec loading and every other step of the
    // handler.
    value["duration_ms"] = duration_ms(start.elapsed());
    value["timestamp"] = timestamp_text(common::now_utc());
    return value;
}

}  // namespace

fs::path manifest_path(const fs::path& project_root) {
    // The location is fixed below the project root; the check refuses it when a link along the way
    // makes it resolve outside.
    fs::path path = project_root / "quarn/quarn-gen/manifest.toml";
    config::require_inside_project(project_root, path, "the manifest");
    return path;
}

// Generates nothing: it only counts the clauses that the CLI would regenerate and points the
// caller at the CLI.
Json tool_generate(const ToolContext& context, const Json& arguments) {
    const common::Stopwatch start;
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    const bool force = common::json_member_value<bool>(arguments, "force").value_or(false);
    const config::Manifest manifest = config::Manifest::load(manifest_path(context.project_root));
    std::size_t stale = 0;
    for (const spec::Clause* clause : walk_clauses(graph.specs)) {
        // With force every clause counts. Without it, only those the manifest reports stale
        // against their current content_hash count; e.g. 10 clauses with 3 stale gives
        // stale_clauses 3, or 10 with force.
        if (force || manifest.is_stale(clause->id(), clause->content_hash, "")) ++stale;
    }
    return add_timing(start, Json{{"force", force},
                                  {"message", "Use `quarn generate` CLI to run agent-based generation"},
                                  {"stale_clauses", stale}});
}

// Parses each spec file on its own rather than building the graph, so a broken file becomes an
// "error" entry while the other files still report "ok".
Json tool_check(const ToolContext& context, const Json& arguments) {
    const common::Stopwatch start;
    const std::string filter = common::json_member_value<std::string>(arguments, "spec").value_or("");
    Json files = Json::array();
    std::size_t total_errors = 0;
    const spec::MarkdownParser parser;
    // The containment check still throws for the whole call, before any file is parsed, so there
    // is never a partial list.
    require_specs_inside(context.project_root, context.spec_roots);
    for (const fs::path& root : context.spec_roots) {
        for (const fs::path& path : spec::collect_spec_files(root)) {
            // The filter is a substring of the file's stem, not an exact spec name; an empty
            // filter keeps every file.
            if (!filter.empty() && file_stem_text(path).find(filter) == std::string::npos) continue;
            spec::SpecResult<spec::Spec> parsed = parser.parse_file(path);
            if (parsed) {
                // Clauses are counted in walk_clauses order, so a file's count includes the direct
                // fallbacks of its clauses.
                files.push_back(Json{{"clauses", walk_clauses(parsed.value()).size()},
                                     {"file", common::path_text(path)},
                                     {"status", "ok"}});
                continue;
            }
            Json errors = Json::array();
            for (const spec::ParseError& error : parsed.error()) errors.push_back(parse_error_to_json(error));
            // Counts error records, not files: two files with three errors each give total_errors
            // 6, and "valid" is true only at 0.
            total_errors += parsed.error().size();
            files.push_back(
                Json{{"errors", std::move(errors)}, {"file", common::path_text(path)}, {"status", "error"}});
        }
    }
    return add_timing(start,
                      Json{{"files", std::move(files)}, {"total_errors", total_errors}, {"valid", total_errors == 0}});
}

Json tool_inspect(const ToolContext& context, const Json& arguments) {
    const common::Stopwatch start;
    const std::string id = required_clause_id(arguments);
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    // A linear search in walk order; the first clause for which has_id is true wins.
    for (const spec::Clause* clause : walk_clauses(graph.specs)) {
        if (!clause->has_id(id)) continue;
        // Reports clause->id() rather than the argument as it was given, and a null condition when
        // the clause has none.
        return add_timing(start, Json{{"clause_id", clause->id()},
                                      {"condition", clause->condition() ? Json(*clause->condition()) : Json(nullptr)},
                                      {"content_hash", clause->content_hash},
                                      {"hints", clause->hints()},
                                      {"keyword", std::string(spec::keyword_name(clause->keyword))},
                                      {"text", clause->text()}});
    }
    // Reached only when no clause answers to the identifier.
    throw Error("clause not found: " + id);
}

// Every clause falls into exactly one of missing, stale or generated, so the three always add up
// to total_clauses.
Json tool_status(const ToolContext& context, const Json&) {
    const common::Stopwatch start;
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    const config::Manifest manifest = config::Manifest::load(manifest_path(context.project_root));
    // A std::map, so by_keyword comes out ordered by keyword name.
    std::map<std::string, std::size_t> by_keyword;
    std::size_t total = 0;
    std::size_t generated = 0;
    std::size_t stale = 0;
    std::size_t missing = 0;
    for (const spec::Clause* clause : walk_clauses(graph.specs)) {
        ++total;
        ++by_keyword[std::string(spec::keyword_name(clause->keyword))];
        // Presence is tested first, so is_stale is only asked about clauses that have an entry.
        // E.g. 5 clauses, one without an entry and one stale, gives missing 1, stale 1, generated
        // 3.
        if (!manifest.entries.contains(clause->id())) {
            ++missing;
        } else if (manifest.is_stale(clause->id(), clause->content_hash, "")) {
            ++stale;
        } else {
            ++generated;
        }
    }
    return add_timing(start, Json{{"by_keyword", by_keyword},
                                  {"generated", generated},
                                  {"missing", missing},
                                  {"stale", stale},
                                  {"total_clauses", total},
                                  {"total_specs", graph.specs.size()}});
}

namespace {

// An absent or non-array "paths" leaves the list empty; elements that are not strings are skipped
// without error.
Json tool_survey(const ToolContext& context, const Json& arguments) {
    const common::Stopwatch start;
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    std::vector<fs::path> paths;
    if (const Json* list = common::json_member(arguments, "paths", common::JsonType::Array)) {
        for (const Json& element : *list) {
            if (!element.is_string()) continue;
            paths.emplace_back(element.get<std::string>());
            // A client may name any path; the server reads its own project.
            config::require_inside_project(context.project_root, paths.back(), "the path");
        }
    }
    Json uncovered = Json::array();
    for (const analysis::UncoveredBehavior& behavior : analysis::run_survey(graph.specs, paths, context.project_root)) {
        uncovered.push_back(uncovered_to_json(behavior));
    }
    // Taken before the move, which empties `uncovered`.
    const std::size_t count = uncovered.size();
    return add_timing(start, Json{{"uncovered", std::move(uncovered)}, {"uncovered_count", count}});
}

Json tool_audit(const ToolContext& context, const Json&) {
    const common::Stopwatch start;
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    Json findings = Json::array();
    for (const analysis::AuditFinding& finding : analysis::run_audit(graph.specs)) {
        findings.push_back(finding_to_json(finding));
    }
    // Taken before the move, which empties `findings`.
    const std::size_t count = findings.size();
    return add_timing(start, Json{{"findings", std::move(findings)}, {"findings_count", count}});
}

}  // namespace

Json tool_blame(const ToolContext& context, const Json& arguments) {
    const common::Stopwatch start;
    const std::string id = required_clause_id(arguments);
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    // Given an empty RunResult, so the blame works without running any test first.
    const analysis::BlameResult blame = analysis::blame_clause(id, graph.specs, run::RunResult{});
    Json likely = nullptr;
    if (blame.likely_commit) {
        likely = Json{{"author", blame.likely_commit->author},
                      {"date", timestamp_text(blame.likely_commit->date)},
                      {"hash", blame.likely_commit->hash},
                      {"message", blame.likely_commit->message}};
    }
    // A missing time becomes JSON null rather than an empty string.
    const auto time_or_null = [](const std::optional<common::Timestamp>& t) {
        return t ? Json(timestamp_text(*t)) : Json(nullptr);
    };
    return add_timing(start, Json{{"clause_id", blame.clause_id},
                                  {"first_failed", time_or_null(blame.first_failed)},
                                  {"last_passed", time_or_null(blame.last_passed)},
                                  {"likely_commit", std::move(likely)},
                                  {"narrative", blame.narrative},
                                  {"suggested_fix", blame.suggested_fix ? Json(*blame.suggested_fix) : Json(nullptr)}});
}

// A missing clause_id throws before the specs are loaded, and a spec parse error is reported
// before a missing runner.
Json tool_bisect(const ToolContext& context, const Json& arguments) {
    const common::Stopwatch start;
    const std::string id = required_clause_id(arguments);
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    analysis::BisectOptions options;
    options.warn = common::warn_on_stderr;
    // An absent or non-string "range" leaves the option empty.
    options.range = common::json_member_value<std::string>(arguments, "range");
    if (context.runners.empty()) throw Error("no runner configured");
    // Only the first entry of context.runners is used; the others are ignored for bisecting.
    const auto& [name, table] = *context.runners.begin();
    const run::RunnerSelection selection = run::select_runner(name, table, context.project_root);
    const analysis::BisectResult result = analysis::bisect_clause(id, graph.specs, *selection.runner, options);
    const analysis::CommitInfo& commit = result.breaking_commit;
    Json value{{"breaking_commit", Json{{"author", commit.author},
                                        {"date", timestamp_text(commit.date)},
                                        {"hash", commit.hash},
                                        {"message", commit.message}}},
               {"clause_id", result.clause_id},
               {"diff_summary", result.diff_summary}};
    // An agent never sees standard error: a bisect that tested nothing says
    // so in its result.
    if (result.warning) value["warning"] = *result.warning;
    return add_timing(start, std::move(value));
}

}  // namespace quarn::mcp

namespace quarn::mcp {

// Every configured runner runs in turn with all its generated tests; the call's arguments are not
// read.
Json tool_run(const ToolContext& context, const Json&) {
    const common::Stopwatch start;
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    Json runners = Json::array();
    for (const auto& [name, table] : context.runners) {
        const run::RunnerSelection selection = run::select_runner(name, table, context.project_root);
        // The tests `quarn run` would hand this runner; with none there is
        // nothing to run.
        const std::vector<run::GeneratedTest> tests =
            run::collect_generated_tests(selection.test_dir, selection.settings.file_extensions);
        // A runner with no generated tests is never started and reports zero counts.
        // CommandRunner::run throws when its program is not on PATH, and that error escapes here,
        // so the whole call fails and earlier runners' entries are lost.
        const run::RunResult result =
            tests.empty() ? run::RunResult{} : selection.runner->run(tests, selection.test_dir, graph.specs);
        Json results = Json::array();
        for (const run::TestResult& test : result.results) results.push_back(test_result_to_json(test));
        runners.push_back(Json{{"duration_ms", duration_ms(result.total_duration)},
                               {"errored", result.errored_count()},
                               {"failed", result.failed_count()},
                               {"passed", result.passed_count()},
                               {"results", std::move(results)},
                               {"runner", name},
                               {"total", result.results.size()}});
    }
    // total_clauses counts every clause in the graph, whatever the runners actually reported.
    return add_timing(start, Json{{"runners", std::move(runners)},
                                  {"total_clauses", walk_clauses(graph.specs).size()},
                                  {"total_specs", graph.specs.size()}});
}

const std::vector<Tool>& registered_tools() {
    // The texts are read by the agent's model, so they stay exactly as they are.
    static const std::vector<Tool> kTools = {
        {"quarn_run",
         "Run specs and return structured test results",
         {{"spec", "string", "Optional spec name to run (runs all if omitted)"},
          {"clause_id", "string", "Optional clause ID to run a single clause"}},
         tool_run},
        {"quarn_generate",
         "Regenerate stale or specified clause tests",
         {{"spec", "string", "Optional spec name"},
          {"clause_id", "string", "Optional clause ID"},
          {"force", "boolean", "Force regeneration even if not stale"}},
         tool_generate},
        {"quarn_check",
         "Validate spec syntax and return any parse errors",
         {{"spec", "string", "Optional spec name to check (checks all if omitted)"}},
         tool_check},
        {"quarn_inspect",
         "Return generated test code for a clause",
         {{"clause_id", "string", "The clause ID to inspect", true}},
         tool_inspect},
        {"quarn_status", "Return spec coverage summary with clause counts by status", {}, tool_status},
        {"quarn_survey",
         "Analyze source for uncovered behaviors",
         {{"paths", "array", "Source paths to survey"}},
         tool_survey},
        {"quarn_audit", "Cross-spec conflict and gap analysis", {}, tool_audit},
        {"quarn_blame",
         "Explain why a clause is failing",
         {{"clause_id", "string", "The clause ID to blame", true}},
         tool_blame},
        {"quarn_bisect",
         "Find the breaking commit for a clause",
         {{"clause_id", "string", "The clause ID to bisect", true}, {"range", "string", "Optional git revision range"}},
         tool_bisect},
    };
    return kTools;
}

const Tool* find_tool(std::string_view name) {
    // An exact, case-sensitive comparison in registration order; an unknown name gives null.
    for (const Tool& tool : registered_tools()) {
        if (name == tool.name) return &tool;
    }
    return nullptr;
}

}  // namespace quarn::mcp
