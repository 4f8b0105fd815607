#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/error.hpp"
#include "common/output.hpp"
#include "config/project.hpp"
#include "spec/graph.hpp"
#include "viewer/proofs.hpp"
#include "viewer/search.hpp"
#include "viewer/server.hpp"
#include "viewer/specs_document.hpp"

namespace quarn::viewer {

namespace {

// The start-up work done while the specs are parsed, which takes one thread:
// other threads collect the proof index, then index each spec for search
// and write its part of the document as soon as it is parsed, both builders
// joining the parts in order as they come. What is left once the last spec
// is parsed is that spec's own work and putting the search index's tokens
// in byte order.
class StartupPipeline final : public spec::SpecListener {
public:
    StartupPipeline(const config::RunnerMap& runners, const std::filesystem::path& project_root, std::size_t threads)
        : runners_(runners), project_root_(project_root) {
        for (std::size_t w = 0; w < threads; ++w) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads: the loading thread does the rest in `loaded`
            }
        }
    }
    ~StartupPipeline() override { stop(); }
    StartupPipeline(const StartupPipeline&) = delete;
    StartupPipeline& operator=(const StartupPipeline&) = delete;

    // Parsing is the longest path, so the loading thread never waits here for
    // a worker holding the lock (one descheduled while holding it would stall
    // the parse): specs it cannot hand over now go with the next one.
    void parsed(std::size_t k, const spec::Spec& spec) override {
        // Specs come numbered in order, one after the other.
        if (k != handed_ + waiting_.size()) throw Error("start-up: specs handed over out of order");
        waiting_.push_back(&spec);
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) hand_over(lock);
    }

    // The loading thread helps with what is left, then waits for the rest.
    void loaded() noexcept override {
        {
            std::unique_lock lock(mutex_);
            all_parsed_ = true;
            hand_over(lock);
        }
        ready_.notify_all();
        work();
        stop();
    }

    // The first failure of the proof index, then of any other work.
    void rethrow_failure() const {
        if (proofs_error_) std::rethrow_exception(proofs_error_);
        if (error_) std::rethrow_exception(error_);
    }

    [[nodiscard]] const ProofIndex& proofs() const { return proofs_; }
    [[nodiscard]] SearchIndex search_index() { return search_.finish(); }
    [[nodiscard]] std::string document() { return document_.finish(proofs_); }

private:
    enum class Kind { None, Proofs, Search, Document };

    void hand_over(std::unique_lock<std::mutex>& lock) {
        const std::size_t n = waiting_.size();
        specs_.insert(specs_.end(), waiting_.begin(), waiting_.end());
        handed_ += n;
        waiting_.clear();
        lock.unlock();
        if (n == 1) {
            ready_.notify_one();
        } else {
            ready_.notify_all();
        }
    }

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            all_parsed_ = true;
            stopping_ = true;
        }
        ready_.notify_all();
        threads_.clear();  // joins them
    }

    // Runs tasks until every spec has been indexed and written. The builder
    // with more specs waiting is served first, the document on a tie: search
    // parts still waiting when the parse ends join the index one after the
    // other, so a backlog of them alone costs more than one shared by both.
    void work() noexcept {
        ProofFallback fallback;
        for (;;) {
            Kind kind = Kind::None;
            std::size_t k = 0;
            const spec::Spec* spec = nullptr;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] {
                    if (stopping_ || !proofs_taken_ || next_search_ < specs_.size()) return true;
                    if (proofs_done_ && next_document_ < specs_.size()) return true;
                    return all_parsed_ && proofs_done_;  // nothing left to hand out
                });
                if (stopping_) return;
                if (!proofs_taken_) {
                    proofs_taken_ = true;
                    kind = Kind::Proofs;
                } else if (proofs_done_ && next_document_ < specs_.size() &&
                           next_document_ <= next_search_) {
                    kind = Kind::Document;
                    k = next_document_++;
                } else if (next_search_ < specs_.size()) {
                    kind = Kind::Search;
                    k = next_search_++;
                } else {
                    return;
                }
                spec = kind == Kind::Proofs ? nullptr : specs_[k];
            }
            try {
                if (kind == Kind::Proofs) {
                    try {
                        proofs_ = collect_proofs(runners_, project_root_);
                    } catch (...) {
                        proofs_error_ = std::current_exception();
                    }
                    {
                        std::lock_guard lock(mutex_);
                        proofs_done_ = true;
                    }
                    ready_.notify_all();
                } else if (kind == Kind::Search) {
                    search_.add(k, *spec);
                } else if (!proofs_error_) {
                    // A fallback keeps the files it has read: one per worker.
                    if (!fallback) {
                        auto layout = std::make_shared<LayoutProofs>(runners_, project_root_, &proofs_);
                        fallback = [layout](const spec::Clause&, const std::string& id) { return layout->find(id); };
                    }
                    document_.add(k, *spec, {proofs_, fallback});
                }
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
            }
        }
    }

    const config::RunnerMap& runners_;
    const std::filesystem::path& project_root_;
    SearchIndexBuilder search_;
    SpecsDocumentBuilder document_;
    ProofIndex proofs_;  // written by one task, read once proofs_done_
    std::exception_ptr proofs_error_;
    std::exception_ptr error_;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<const spec::Spec*> specs_;
    // The loading thread's own: specs parsed but not handed over yet.
    std::vector<const spec::Spec*> waiting_;
    std::size_t handed_ = 0;
    std::size_t next_search_ = 0;
    std::size_t next_document_ = 0;
    bool proofs_taken_ = false;
    bool proofs_done_ = false;
    bool all_parsed_ = false;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

void write_line_stderr(const std::string& line) { common::print_err(line + "\n"); }

}  // namespace

std::shared_ptr<const ViewerState> build_viewer_state(const std::vector<std::filesystem::path>& spec_roots,
                                                      const std::filesystem::path& project_root,
                                                      const config::RunnerMap& runners) {
    // Parsing takes one thread; two more work on each spec once it is
    // parsed, which keeps up with the parse. More of them slow the parse
    // itself down (they compete with it for the memory system and, on a
    // busy machine, for cores) by more than they take off the end.
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    StartupPipeline pipeline(runners, project_root, std::min<std::size_t>(2, cores / 2));
    // Kept until both builders are done: they hold pointers into its specs.
    spec::SpecGraph graph = config::graph_or_throw(spec::SpecGraph::from_roots(spec_roots, pipeline));
    pipeline.rethrow_failure();
    const ProofIndex& proofs = pipeline.proofs();
    write_line_stderr("Proof index built: " + std::to_string(count_proofs(proofs)) + " proofs across " +
                      std::to_string(proofs.size()) + " clauses");
    auto state = std::make_shared<ViewerState>();
    state->specs_json = pipeline.document();
    auto search = std::make_shared<SearchIndex>(pipeline.search_index());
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
