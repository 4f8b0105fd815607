#include <memory>
#include <utility>
#include <vector>

#include "common/parallel.hpp"
#include "config/project.hpp"
#include "spec/graph.hpp"
#include "viewer/proofs.hpp"
#include "viewer/search.hpp"
#include "viewer/server.hpp"
#include "viewer/specs_document.hpp"

namespace quarn::viewer {

// Start-up: the proof index first, then the specs parsed on a few threads,
// each indexed for search and written into the document by the thread that
// parsed it and let go; both builders join the parts in spec order, so the
// bytes equal a one-thread build.
std::shared_ptr<const ViewerState> build_viewer_state(const std::vector<std::filesystem::path>& spec_roots,
                                                      const std::filesystem::path& project_root,
                                                      const config::RunnerMap& runners) {
    const ProofIndex proofs = collect_proofs(runners, project_root);
    // Listed once for every spec: the sections of most specs look in the
    // same few test directories.
    TestDirListings listings(runners, project_root);
    // Four threads keep the parse ahead of the rest of the work; more of
    // them compete for the memory system more than they help.
    const std::size_t workers = common::workers_up_to(4);
    SearchIndexBuilder search_builder;
    SpecsDocumentBuilder document_builder;
    (void)config::visit_specs_of_roots(spec_roots, workers, [&](std::size_t k, const spec::Spec& spec) {
        search_builder.add(k, spec);
        LayoutProofs layout(listings, &proofs);
        document_builder.add(k, spec, {proofs, [&layout](const spec::Clause&, const std::string& id) {
                                           return layout.find(id);
                                       }});
    });

    auto state = std::make_shared<ViewerState>();
    state->proofs = count_proofs(proofs);
    state->proven_clauses = proofs.size();
    state->specs_json = document_builder.finish(proofs);
    state->search = std::make_shared<SearchIndex>(search_builder.finish());
    return state;
}

}  // namespace quarn::viewer
