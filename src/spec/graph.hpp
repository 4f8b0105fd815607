#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "spec/model.hpp"
#include "spec/parser.hpp"
#include "spec/path_order.hpp"

namespace quarn::spec {

// Every spec of a project, ordered by file path, with the `requires:` edges.
struct SpecGraph {
    std::vector<Spec> specs;
    // (requiring spec, required spec) indices into `specs`, in the order found;
    // duplicates and self-references remain.
    std::vector<std::pair<std::size_t, std::size_t>> edges;

    // Told of the spec files found, in path order, before any is read.
    using ListedSpecs = std::function<void(std::span<const std::string> paths)>;
    // Loads every `*.quarn.md` under `roots` with the MarkdownParser, parsing
    // on up to `workers` threads (the calling one among them) when there are
    // files enough. All or nothing: the graph, or every parse, reference and
    // cycle error together, the same on any number of threads.
    [[nodiscard]] static SpecResult<SpecGraph> from_roots(const std::vector<std::filesystem::path>& roots,
                                                          const ListedSpecs& listed = {}, std::size_t workers = 1);

    // Told of spec k, its place among the project's spec files in path order
    // (its place in `specs` of a load that succeeds), on the thread that
    // parsed it, as soon as it is parsed; the spec is let go when this
    // returns, so nothing of it may be kept by address.
    using ParsedSpec = std::function<void(std::size_t k, const Spec& spec)>;
    // The load of from_roots for a command that reads each spec once: the
    // files are parsed on up to `workers` threads, each spec that parses is
    // handed to `each` and then let go, and only its path and `requires:`
    // references are kept for the checks across files. Holding one spec at a
    // time per thread, memory is reused from spec to spec instead of growing
    // with the project. The number of specs, or every error from_roots would
    // give, in the same order.
    [[nodiscard]] static SpecResult<std::size_t> visit_roots(const std::vector<std::filesystem::path>& roots,
                                                             std::size_t workers, const ParsedSpec& each);
};

// Every path under `directory` (following directory links, never looping)
// whose file name ends with ".quarn.md". An unreadable directory gives
// nothing; never fails.
[[nodiscard]] std::vector<std::filesystem::path> collect_spec_files(const std::filesystem::path& directory);

// The error for `ref`, a `requires:` reference of the spec at `source` that
// names no spec, `beside` being where it was looked for beside that spec.
[[nodiscard]] ParseError unresolved_reference(const std::filesystem::path& source, const SpecRef& ref,
                                              const std::filesystem::path& beside);

// Resolves `ref`, a `requires:` reference of the spec at `source`, as
// loading does: the path beside the requiring file, else the path as written,
// each in lexical normal form, taking what `find` gives for the first of them
// that names a spec. When neither does, adds the unresolved-reference error
// to `errors` and gives what `find` gives for nothing found.
template <class Find>
auto resolve_required(const std::filesystem::path& source, const SpecRef& ref, Find&& find,
                      std::vector<ParseError>& errors) -> decltype(find(source)) {
    const std::filesystem::path beside = normalize_lexically(source.parent_path() / ref.path);
    if (auto found = find(beside)) return found;
    if (auto found = find(normalize_lexically(ref.path))) return found;
    errors.push_back(unresolved_reference(source, ref, beside));
    return {};
}

// Links the `requires:` references of `specs` (kept in the given order) and
// checks them for cycles.
[[nodiscard]] SpecResult<SpecGraph> resolve_requires(std::vector<Spec> specs);

}  // namespace quarn::spec
