// Spec parsing speed on a generated corpus: the bare CommonMark parse is the
// floor, the full parse (header pass, walk, identifiers, hashes) should stay
// within 1.3x of it. Loading a 10,000-file tree from disk should cost about
// its parsing, not more.

#include <benchmark/benchmark.h>
#include <cmark.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "corpus.hpp"
#include "spec/graph.hpp"
#include "spec/parser.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::bench::CorpusFile;

const std::vector<CorpusFile>& corpus() {
    static const auto files = quarn::bench::make_spec_corpus({.files = 2000});
    return files;
}

void BM_CmarkBareParse(benchmark::State& state) {
    const auto& files = corpus();
    for (auto _ : state) {
        for (const auto& f : files) {
            cmark_node* doc = cmark_parse_document(f.text.data(), f.text.size(), CMARK_OPT_DEFAULT);
            benchmark::DoNotOptimize(doc);
            cmark_node_free(doc);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
}
BENCHMARK(BM_CmarkBareParse)->Unit(benchmark::kMillisecond);

void BM_SpecParseString(benchmark::State& state) {
    const auto& files = corpus();
    const quarn::spec::MarkdownParser parser;
    std::size_t clauses = 0;
    for (auto _ : state) {
        clauses = 0;
        for (const auto& f : files) {
            auto spec = parser.parse_string(f.text, f.path);
            if (!spec) {
                state.SkipWithError(("corpus file has errors: " + quarn::spec::join_errors(spec.errors())).c_str());
                return;
            }
            for (const auto& s : spec->sections) clauses += s.clauses.size();
            benchmark::DoNotOptimize(spec);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["top_section_clauses"] = static_cast<double>(clauses);
}
BENCHMARK(BM_SpecParseString)->Unit(benchmark::kMillisecond);

// A 10,000-file tree on disk, written once and removed at exit.
class Tree {
public:
    Tree() : files_(quarn::bench::make_spec_corpus({.files = 10000, .seed = 0x10000})) {
        std::string tmpl = (fs::temp_directory_path() / "quarn-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        quarn::bench::write_corpus(files_, root_ / "quarn");
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    const std::vector<CorpusFile>& files() const { return files_; }

private:
    std::vector<CorpusFile> files_;
    fs::path root_;
};

const Tree& tree() {
    static const Tree t;
    return t;
}

void BM_ParseStringTenThousand(benchmark::State& state) {
    const auto& files = tree().files();
    const quarn::spec::MarkdownParser parser;
    for (auto _ : state) {
        for (const auto& f : files) {
            auto spec = parser.parse_string(f.text, f.path);
            benchmark::DoNotOptimize(spec);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
}
BENCHMARK(BM_ParseStringTenThousand)->Unit(benchmark::kMillisecond);

void BM_FromRootsTenThousand(benchmark::State& state) {
    const auto& t = tree();
    const std::vector<fs::path> roots{t.root() / "quarn"};
    for (auto _ : state) {
        auto graph = quarn::spec::SpecGraph::from_roots(roots);
        if (!graph) {
            state.SkipWithError("tree has spec errors");
            return;
        }
        benchmark::DoNotOptimize(graph);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(t.files())));
}
BENCHMARK(BM_FromRootsTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
