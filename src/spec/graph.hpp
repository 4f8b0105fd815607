#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

#include "spec/model.hpp"
#include "spec/parser.hpp"

namespace quarn::spec {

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
};

// Every path under `directory` (following directory links, never looping)
// whose file name ends with ".quarn.md". An unreadable directory gives
// nothing; never fails.
[[nodiscard]] std::vector<std::filesystem::path> collect_spec_files(const std::filesystem::path& directory);

// Links the `requires:` references of `specs` (kept in the given order) and
// checks them for cycles.
[[nodiscard]] SpecResult<SpecGraph> resolve_requires(std::vector<Spec> specs);

}  // namespace quarn::spec
