/*
 * Turns the project's specs, latest results file and manifest into JSON for the MCP resources, and
 * maps a requested URI to the reader that answers it. The spec and coverage readers load the spec
 * graph again from the context's roots on every call, so each read sees the files as they are
 * then. The coverage and manifest readers load the manifest the same way. find_resource walks the
 * static table from registered_resources in order and hands a template's reader the URI text from
 * the brace position on. Readers report failure by throwing Error.
 */
#include "mcp/resources.hpp"

#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "config/manifest.hpp"
#include "config/project.hpp"
#include "mcp/message.hpp"
#include "mcp/tools.hpp"
#include "mcp/views.hpp"

namespace quarn::mcp {

namespace {

namespace fs = std::filesystem;

}  // namespace

Json read_specs_resource(const ResourceContext& context) {
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    Json specs = Json::array();
    for (const spec::Spec& spec : graph.specs) specs.push_back(spec_summary_to_json(spec));
    return Json{{"specs", std::move(specs)}, {"total", graph.specs.size()}};
}

Json read_spec_detail_resource(const ResourceContext& context, std::string_view name) {
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    for (const spec::Spec& spec : graph.specs) {
        const std::string path = common::path_text(spec.source_path);
        // A spec matches on its exact name or on any substring of its path, so "auth" also picks
        // "specs/oauth.md" if that loads first; an empty name matches the first spec, since find
        // returns 0.
        if (spec.name != name && path.find(name) == std::string::npos) continue;
        Json clauses = Json::array();
        for (const spec::Clause* clause : walk_clauses(spec)) {
            // Each clause carries its content hash, which the coverage reader compares against the
            // manifest to judge staleness.
            clauses.push_back(
                Json{{"condition", clause->condition() ? Json(*clause->condition()) : Json(nullptr)},
                     {"content_hash", clause->content_hash},
                     {"id", clause->id()},
                     {"keyword", std::string(spec::keyword_name(clause->keyword))},
                     {"severity", to_text(clause->severity)},
                     {"source_location", Json{{"file", common::path_text(clause->source_location().file.str())},
                                              {"line", clause->source_location().line}}},
                     {"text", clause->text()}});
        }
        return Json{{"clauses", std::move(clauses)},
                    {"context", spec.metadata.context ? Json(*spec.metadata.context) : Json(nullptr)},
                    {"name", spec.name},
                    {"path", path},
                    {"sources", spec.metadata.sources}};
    }
    // Reached when no spec matched, including when the graph holds no specs.
    throw Error("spec not found: " + std::string(name));
}

Json read_latest_results_resource(const ResourceContext& context) {
    const fs::path path = context.project_root / "quarn/results/latest.json";
    // The containment check runs before the file is looked at or read.
    config::require_inside_project(context.project_root, path, "the results file");
    std::error_code ec;
    (void)fs::status(path, ec);
    // Any error from fs::status, not only a missing file, gives the empty answer instead of an
    // exception.
    if (ec) {
        return Json{{"message", "No results found. Run `quarn run` first."}, {"results", Json::array()}};
    }
    // Only a regular file: a FIFO or a link to a device would hang the server.
    const std::string text = common::read_regular_file(path);
    // UTF-8 and nesting are checked on the raw text before parsing, because the parser has no
    // depth limit and the writer that renders the result recurses.
    if (!common::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    if (nests_too_deep(text)) {
        throw Error("recursion limit exceeded: arrays and objects nest more than " + std::to_string(kMaxNesting) +
                    " deep");
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // Rethrown as Error so content_reply answers with -32000 and the parser's message, not an
        // internal error.
        throw Error(e.what());
    }
}

Json read_coverage_resource(const ResourceContext& context) {
    const spec::SpecGraph graph = load_project_specs(context.project_root, context.spec_roots);
    const config::Manifest manifest = config::Manifest::load(manifest_path(context.project_root));
    Json clauses = Json::array();
    std::size_t covered = 0;
    std::size_t total = 0;
    for (const spec::Spec& spec : graph.specs) {
        for (const spec::Clause* clause : walk_clauses(spec)) {
            ++total;
            // A clause is covered only when the manifest has an entry for its id and that entry is
            // not stale; a stale entry still counts as having a test.
            const bool has_test = manifest.entries.contains(clause->id());
            const bool is_stale = has_test && manifest.is_stale(clause->id(), clause->content_hash, "");
            if (has_test && !is_stale) ++covered;
            clauses.push_back(Json{{"clause_id", clause->id()},
                                   {"has_test", has_test},
                                   {"is_stale", is_stale},
                                   {"keyword", std::string(spec::keyword_name(clause->keyword))},
                                   {"spec", spec.name}});
        }
    }
    // With no clauses the percent is 0.0 rather than a division by zero; 3 covered of 4 gives
    // 75.0.
    const double percent = total == 0 ? 0.0 : static_cast<double>(covered) / static_cast<double>(total) * 100.0;
    return Json{{"clauses", std::move(clauses)},
                {"coverage_percent", percent},
                {"covered", covered},
                {"total_clauses", total}};
}

Json read_manifest_resource(const ResourceContext& context) {
    const config::Manifest manifest = config::Manifest::load(manifest_path(context.project_root));
    Json entries = Json::array();
    for (const auto& [id, entry] : manifest.entries) entries.push_back(manifest_entry_to_json(id, entry));
    return Json{{"entries", std::move(entries)}, {"total", manifest.entries.size()}};
}

// Built once on first use; entries without a template ignore the rest argument through their
// lambdas.
const std::vector<Resource>& registered_resources() {
    static const std::vector<Resource> resources = {
        {"quarn://specs", "Spec list", "List of all spec files with clause counts",
         [](const ResourceContext& context, std::string_view) { return read_specs_resource(context); }},
        {"quarn://specs/{name}", "Spec detail", "Parsed clauses for a specific spec file", read_spec_detail_resource},
        {"quarn://results/latest", "Latest results", "Results from the most recent test run",
         [](const ResourceContext& context, std::string_view) { return read_latest_results_resource(context); }},
        {"quarn://coverage", "Coverage", "Clause coverage map",
         [](const ResourceContext& context, std::string_view) { return read_coverage_resource(context); }},
        {"quarn://manifest", "Manifest", "Current generation manifest with hashes and timestamps",
         [](const ResourceContext& context, std::string_view) { return read_manifest_resource(context); }},
    };
    return resources;
}

// The first entry whose pattern fits wins, so an exact URI is tried in table order before the
// template later in the table.
const Resource* find_resource(std::string_view uri, std::string_view& rest) {
    for (const Resource& resource : registered_resources()) {
        const std::string_view pattern(resource.uri);
        const std::size_t brace = pattern.find('{');
        if (brace == std::string_view::npos) {
            if (uri != pattern) continue;
            rest = {};
        } else {
            if (!uri.starts_with(pattern.substr(0, brace))) continue;
            // For a template, `rest` is the URI text from the brace position on.
            rest = uri.substr(brace);
        }
        return &resource;
    }
    return nullptr;
}

}  // namespace quarn::mcp
