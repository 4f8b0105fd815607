#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

#include "spec/model.hpp"
#include "spec/parser.hpp"

namespace quarn::spec {

// Told of each spec as the loader parses it, so that work on the specs can
// start while the rest are still being parsed.
class SpecListener {
public:
    virtual ~SpecListener() = default;
    // Spec `k` in the order of the graph's specs, called on the loading
    // thread as soon as it is parsed (a file that fails to parse takes no
    // number). The spec stays where it is, unchanged, until `loaded` returns.
    virtual void parsed(std::size_t k, const Spec& spec) = 0;
    // Called once after the last `parsed`, whatever the outcome, before any
    // spec is moved or freed; returns once nothing reads them any more.
    virtual void loaded() noexcept = 0;
};

// Every spec of a project, ordered by file path, with the `requires:` edges.
struct SpecGraph {
    std::vector<Spec> specs;
    // (requiring spec, required spec) indices into `specs`, in the order found;
    // duplicates and self-references remain.
    std::vector<std::pair<std::size_t, std::size_t>> edges;

    // Loads every `*.quarn.md` under `roots` with the MarkdownParser. All or
    // nothing: the graph, or every parse, reference and cycle error together.
    [[nodiscard]] static SpecResult<SpecGraph> from_roots(const std::vector<std::filesystem::path>& roots);
    [[nodiscard]] static SpecResult<SpecGraph> from_roots_with(const SpecParser& parser,
                                                               const std::vector<std::filesystem::path>& roots);
    // The same load, with `listener` told of each spec as it is parsed.
    [[nodiscard]] static SpecResult<SpecGraph> from_roots(const std::vector<std::filesystem::path>& roots,
                                                          SpecListener& listener);
    [[nodiscard]] static SpecResult<SpecGraph> from_roots_with(const SpecParser& parser,
                                                               const std::vector<std::filesystem::path>& roots,
                                                               SpecListener* listener);
};

// Every path under `directory` (following directory links, never looping)
// whose file name ends with ".quarn.md". An unreadable directory gives
// nothing; never fails.
[[nodiscard]] std::vector<std::filesystem::path> collect_spec_files(const std::filesystem::path& directory);

// Links the `requires:` references of `specs` (kept in the given order) and
// checks them for cycles.
[[nodiscard]] SpecResult<SpecGraph> resolve_requires(std::vector<Spec> specs);

}  // namespace quarn::spec
