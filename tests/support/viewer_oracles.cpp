/*
 * Builds the viewer's specs document, its search index and a JSON form of search results in a
 * plain, direct way. The parallel builds cut the specs into runs of consecutive specs with
 * spec_runs, balanced by clause counts taken from the same SpecWalk the index uses.
 * common::run_parallel then hands each run to a worker. Every add call carries the spec's position
 * k, and finish is called once, after all runs are done.
 */
#include "support/viewer_oracles.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/parallel.hpp"
#include "common/time.hpp"
#include "spec/walk.hpp"

namespace quarn::viewer {

using nlohmann::json;

namespace {

// Clauses and fallbacks of a spec, by the same walk the search index takes,
// so its count and the entries it writes cannot disagree.
std::size_t count_spec_clauses(const spec::Spec& spec) {
    std::size_t n = 0;
    // Only walk events that carry a clause are counted.
    for (const spec::WalkEvent& e : spec::SpecWalk(spec)) n += e.has_clause() ? 1 : 0;
    return n;
}

}  // namespace

json temporal_to_json(const std::optional<spec::Temporal>& temporal) {
    if (!temporal) return nullptr;
    // An invariant has only a kind, while a deadline also carries its duration, formatted by
    // common::format_duration.
    if (temporal->is_invariant()) return json{{"kind", "invariant"}};
    return json{{"duration", common::format_duration(temporal->deadline)}, {"kind", "deadline"}};
}

std::vector<std::size_t> spec_runs(const std::vector<spec::Spec>& specs, std::size_t runs) {
    // Clamps runs to the range 1 through specs.size(). With no specs, this gives 1, and the result
    // is {0, 0}: one empty run.
    runs = std::max<std::size_t>(1, std::min(runs, specs.size()));
    std::vector<std::size_t> clauses(specs.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < specs.size(); ++k) total += clauses[k] = count_spec_clauses(specs[k]);
    std::vector<std::size_t> start{0};
    std::size_t counted = 0;
    // A new run starts after spec k once the clauses counted reach start.size()/runs of the total,
    // compared by multiplying to avoid division. With clause counts 4,4,4,4 and runs 2, the total
    // is 16 and the check first holds at k=1 (8*2 >= 16*1), so the result is {0, 2, 4}. The k+1
    // bound keeps any run from starting at specs.size().
    for (std::size_t k = 0; k + 1 < specs.size() && start.size() < runs; ++k) {
        counted += clauses[k];
        if (counted * runs >= total * start.size()) start.push_back(k + 1);
    }
    start.push_back(specs.size());
    return start;
}

std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofSources& proofs) {
    SpecsDocumentBuilder builder;
    for (std::size_t k = 0; k < specs.size(); ++k) builder.add(k, specs[k], proofs);
    return builder.finish(proofs.index);
}

std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofIndex& index,
                                const std::function<ProofFallback()>& make_fallback, std::size_t workers) {
    // Runs smaller than a worker's share, so that workers slowed down by
    // other work on the machine hold up the rest less.
    const std::vector<std::size_t> run_start = spec_runs(specs, 3 * workers);
    SpecsDocumentBuilder builder;
    // Runs number run_start.size()-1, and r indexes the start of each one.
    common::run_parallel(workers, run_start.size() - 1, [&](std::size_t r) {
        // A fallback is made inside each run's call, so no two runs share one. Without
        // make_fallback, a default ProofFallback is used.
        const ProofSources proofs{index, make_fallback ? make_fallback() : ProofFallback()};
        for (std::size_t k = run_start[r]; k < run_start[r + 1]; ++k) builder.add(k, specs[k], proofs);
    });
    return builder.finish(index);
}

SearchIndex search_index_build(const std::vector<spec::Spec>& specs, std::size_t workers) {
    // Runs of specs of about equal numbers of clauses, one per worker.
    const std::vector<std::size_t> run_start = spec_runs(specs, workers);
    SearchIndexBuilder builder;
    common::run_parallel(workers, run_start.size() - 1, [&](std::size_t r) {
        for (std::size_t k = run_start[r]; k < run_start[r + 1]; ++k) builder.add(k, specs[k]);
    });
    return builder.finish();
}

json search_query(const SearchIndex& index, std::string_view q, std::size_t limit) {
    const SearchHits hits = search_hits(index, q, limit);
    json results = json::array();
    for (const auto& [entry, score] : hits.shown) {
        const std::optional<std::string_view> condition = entry->condition();
        // Each shown hit becomes one result. The score is rounded to two decimals, so 1.23456
        // becomes 123.456, then 123, then 1.23.
        results.push_back(json{{"clause_id", std::string(entry->clause_id())},
                               {"condition", condition ? json(std::string(*condition)) : json(nullptr)},
                               {"highlight", highlight_matches(entry->text(), hits.tokens)},
                               {"keyword", std::string(entry->keyword())},
                               {"score", std::round(score * 100.0) / 100.0},
                               {"section_path", std::string(entry->section_path())},
                               {"spec_name", std::string(entry->spec_name())},
                               {"temporal", temporal_to_json(entry->temporal)},
                               {"text", std::string(entry->text())}});
    }
    // total is taken from hits.total, not from the number of results listed.
    return json{{"query", std::string(q)}, {"results", std::move(results)}, {"total", hits.total}};
}

}  // namespace quarn::viewer
