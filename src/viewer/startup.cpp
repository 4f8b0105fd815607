#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "common/output.hpp"
#include "common/parallel.hpp"
#include "config/project.hpp"
#include "spec/graph.hpp"
#include "viewer/proofs.hpp"
#include "viewer/search.hpp"
#include "viewer/server.hpp"
#include "viewer/specs_document.hpp"

namespace quarn::viewer {

namespace {

void write_line_stderr(const std::string& line) { common::print_err(line + "\n"); }

}  // namespace

// Start-up in two stages: the specs are parsed while the proof index, which
// needs none of them, is collected beside the parse; then each spec is
// indexed for search and written into the document on every core, both
// builders joining the parts in spec order, so the bytes equal a one-thread
// build.
std::shared_ptr<const ViewerState> build_viewer_state(const std::vector<std::filesystem::path>& spec_roots,
                                                      const std::filesystem::path& project_root,
                                                      const config::RunnerMap& runners) {
    std::optional<spec::SpecResult<spec::SpecGraph>> loaded;
    ProofIndex proofs;
    std::exception_ptr proofs_error;  // reported after any spec error
    common::run_parallel(2, 2, [&](std::size_t task) {
        if (task == 0) {
            loaded.emplace(spec::SpecGraph::from_roots(spec_roots));
            return;
        }
        try {
            proofs = collect_proofs(runners, project_root);
        } catch (...) {
            proofs_error = std::current_exception();
        }
    });
    // Kept until both builders are done: their parts are read from its specs.
    spec::SpecGraph graph = config::graph_or_throw(std::move(*loaded));
    if (proofs_error) std::rethrow_exception(proofs_error);

    // Runs of consecutive specs, a few per worker so that one slowed down
    // holds up the rest less; each run has a layout fallback of its own, as
    // a fallback keeps the files it has read.
    const std::vector<spec::Spec>& specs = graph.specs;
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t runs = std::min(specs.size(), 4 * workers);
    SearchIndexBuilder search_builder;
    SpecsDocumentBuilder document_builder;
    common::run_parallel(workers, runs, [&](std::size_t run) {
        auto layout = std::make_shared<LayoutProofs>(runners, project_root, &proofs);
        const ProofSources sources{proofs, [layout](const spec::Clause&, const std::string& id) {
                                       return layout->find(id);
                                   }};
        for (std::size_t k = run * specs.size() / runs; k < (run + 1) * specs.size() / runs; ++k) {
            search_builder.add(k, specs[k]);
            document_builder.add(k, specs[k], sources);
        }
    });

    write_line_stderr("Proof index built: " + std::to_string(count_proofs(proofs)) + " proofs across " +
                      std::to_string(proofs.size()) + " clauses");
    auto state = std::make_shared<ViewerState>();
    state->specs_json = document_builder.finish(proofs);
    auto search = std::make_shared<SearchIndex>(search_builder.finish());
    write_line_stderr("Search index built: " + std::to_string(search->entries.size()) + " clauses indexed");
    state->search = std::move(search);
    // Nothing reads the parsed specs any more. Freeing them one allocation at
    // a time is a good share of start-up on a large project: a thread of its
    // own does it while the server starts.
    try {
        state->release = std::jthread([specs = std::move(graph)]() mutable { specs = spec::SpecGraph(); });
    } catch (const std::system_error&) {
        // No thread to spare: they are freed here.
    }
    return state;
}

}  // namespace quarn::viewer
