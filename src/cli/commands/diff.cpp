/*
 * Builds the quarn diff report. For each loaded spec it walks the non-pending clauses, asks the
 * manifest whether each clause's generated test is stale, and records why. diff_specs yields one
 * SpecDiff per spec in graph order. render_diff prints only specs with stale clauses, as diff-like
 * headers and one "M" line per clause.
 */
#include "cli/commands/diff.hpp"

#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/output.hpp"
#include "common/path_text.hpp"
#include "spec/walk.hpp"

namespace quarn::cli {

void diff_clauses(const std::vector<spec::Section>& sections, const config::Manifest& manifest,
                  std::vector<StaleClause>& stale, std::size_t& total) {
    // Fallbacks::None leaves OTHERWISE fallbacks out of both the stale list and the total.
    for (const spec::WalkEvent& e : spec::SpecWalk(sections, {spec::Fallbacks::None})) {
        if (!e.is_clause() || e.clause->pending) continue;
        const spec::Clause& clause = *e.clause;
        ++total;
        if (!manifest.is_stale(clause.id(), clause.content_hash, "")) continue;
        std::string reason = "new clause";
        // No entry means the clause is new. An entry whose clause hash differs means the clause
        // changed. An entry with the same hash that is still stale is put down to the source.
        if (const auto it = manifest.entries.find(clause.id()); it != manifest.entries.end()) {
            reason = it->second.clause_hash != clause.content_hash ? "clause changed" : "source changed";
        }
        stale.push_back({clause.id(), std::string(clause.text()), std::move(reason), clause.keyword});
    }
}

std::vector<SpecDiff> diff_specs(const spec::SpecGraph& graph, const config::Manifest& manifest) {
    std::vector<SpecDiff> diffs;
    diffs.reserve(graph.specs.size());
    for (const auto& s : graph.specs) {
        SpecDiff d;
        // Uses the source file's name when it has a text form, and the spec's name otherwise.
        d.label = common::file_name_text(s.source_path).value_or(s.name);
        diff_clauses(s.sections, manifest, d.stale, d.total);
        diffs.push_back(std::move(d));
    }
    return diffs;
}

std::string render_diff(const std::vector<SpecDiff>& diffs) {
    std::string out;
    bool any = false;
    for (const auto& d : diffs) {
        if (d.stale.empty()) continue;
        any = true;
        out += "--- " + d.label + "\n";
        out += "+++ " + d.label + " (pending)\n";
        // For example, 2 stale out of 5 compared gives "@@ 2/5 clauses stale @@".
        out += "@@ " + std::to_string(d.stale.size()) + "/" + std::to_string(d.total) + " clauses stale @@\n";
        for (const auto& c : d.stale) {
            out +=
                "  M " + c.id + "  (" + c.reason + ", " + std::string(spec::to_text(c.keyword)) + " " + c.text + ")\n";
        }
        out += "\n";
    }
    // When no spec has a stale clause, the single up-to-date line replaces everything.
    if (!any) out = "All generated tests are up to date.\n";
    return out;
}

int diff_command(const Cli& cli) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const spec::SpecGraph graph = config::load_specs(loaded);
    const auto test_dir = config::default_test_dir(loaded);
    config::Manifest manifest;
    try {
        // Any exception here leaves the manifest default-constructed, so every compared clause is
        // reported as new.
        manifest = config::Manifest::load(test_dir / "manifest.toml");
    } catch (const std::exception&) {
        // An unreadable manifest counts as none: every clause is new.
    }
    common::print_out(render_diff(diff_specs(graph, manifest)));
    return 0;
}

}  // namespace quarn::cli
