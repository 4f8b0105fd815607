#include "viewer/parallel.hpp"

#include "spec/walk.hpp"

namespace quarn::viewer {

// The same walk the search index takes, so its count and the entries it
// writes cannot disagree.
std::size_t count_spec_clauses(const spec::Spec& spec) {
    std::size_t n = 0;
    for (const spec::WalkEvent& e : spec::SpecWalk(spec)) n += e.has_clause() ? 1 : 0;
    return n;
}

std::vector<std::size_t> spec_runs(const std::vector<spec::Spec>& specs, std::size_t runs) {
    runs = std::max<std::size_t>(1, std::min(runs, specs.size()));
    std::vector<std::size_t> clauses(specs.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < specs.size(); ++k) total += clauses[k] = count_spec_clauses(specs[k]);
    std::vector<std::size_t> start{0};
    std::size_t counted = 0;
    for (std::size_t k = 0; k + 1 < specs.size() && start.size() < runs; ++k) {
        counted += clauses[k];
        if (counted * runs >= total * start.size()) start.push_back(k + 1);
    }
    start.push_back(specs.size());
    return start;
}

}  // namespace quarn::viewer
