#include <algorithm>
#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "config/project.hpp"
#include "spec/graph.hpp"
#include "viewer/proofs.hpp"
#include "viewer/search.hpp"
#include "viewer/server.hpp"
#include "viewer/specs_document.hpp"

namespace quarn::viewer {

namespace {

// Layout fallbacks keep the directories and files they have read, which
// most specs share: each spec borrows one for as long as it is written, so
// there are as many as threads writing at once.
class LayoutPool {
public:
    LayoutPool(const config::RunnerMap& runners, const std::filesystem::path& project_root, const ProofIndex& proofs)
        : runners_(runners), project_root_(project_root), proofs_(proofs) {}

    template <class Use>
    void with_one(Use use) {
        std::unique_ptr<LayoutProofs> layout;
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                layout = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!layout) layout = std::make_unique<LayoutProofs>(runners_, project_root_, &proofs_);
        use(*layout);
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(layout));
    }

private:
    const config::RunnerMap& runners_;
    const std::filesystem::path& project_root_;
    const ProofIndex& proofs_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<LayoutProofs>> free_;
};

}  // namespace

// Start-up: the proof index is collected on a thread of its own while the
// specs are parsed on a few cores, each indexed for search and written into
// the document by the thread that parsed it, both builders joining the parts
// in spec order, so the bytes equal a one-thread build.
std::shared_ptr<const ViewerState> build_viewer_state(const std::vector<std::filesystem::path>& spec_roots,
                                                      const std::filesystem::path& project_root,
                                                      const config::RunnerMap& runners,
                                                      const std::function<void()>& alongside) {
    // The proof index is collected while the first specs are parsed and
    // indexed for search; only writing a spec into the document waits for it.
    // `alongside` follows on the same thread, once the parse threads are
    // running.
    ProofIndex proofs;
    std::exception_ptr proofs_failure;
    std::latch proofs_ready(1);
    const auto collect = [&] {
        try {
            proofs = collect_proofs(runners, project_root);
        } catch (...) {
            proofs_failure = std::current_exception();
        }
        proofs_ready.count_down();
        if (alongside) alongside();
    };
    std::jthread collector;
    try {
        collector = std::jthread(collect);
    } catch (const std::system_error&) {
        collect();  // no thread to spare
    }
    // Four threads keep the parse ahead of the rest of the work; more of
    // them compete for the memory system more than they help.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    SearchIndexBuilder search_builder;
    SpecsDocumentBuilder document_builder;
    LayoutPool layouts(runners, project_root, proofs);
    spec::SpecGraph graph = config::graph_or_throw(
        spec::SpecGraph::from_roots(spec_roots, workers, [&](std::size_t k, const spec::Spec& spec) {
            search_builder.add(k, spec);
            proofs_ready.wait();
            if (proofs_failure) return;
            layouts.with_one([&](LayoutProofs& layout) {
                document_builder.add(k, spec, {proofs, [&layout](const spec::Clause&, const std::string& id) {
                                                   return layout.find(id);
                                               }});
            });
        }));
    proofs_ready.wait();
    if (proofs_failure) std::rethrow_exception(proofs_failure);

    auto state = std::make_shared<ViewerState>();
    state->proofs = count_proofs(proofs);
    state->proven_clauses = proofs.size();
    state->specs_json = document_builder.finish(proofs);
    state->search = std::make_shared<SearchIndex>(search_builder.finish());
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
