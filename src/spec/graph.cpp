#include "spec/graph.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/dir_walk.hpp"
#include "common/parallel.hpp"
#include "common/path_text.hpp"
#include "common/utf8.hpp"
#include "spec/path_order.hpp"

namespace quarn::spec {

namespace {

constexpr std::string_view kSpecSuffix = ".quarn.md";

// Sorts by path order and drops paths equal to the one before them.
std::vector<std::string> sort_unique(std::vector<std::string> paths) {
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return compare_path_text(paths[a], paths[b]) < 0; });
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (std::size_t i : order) {
        if (!out.empty() && compare_path_text(out.back(), paths[i]) == 0) continue;
        out.push_back(std::move(paths[i]));
    }
    return out;
}

// The text of every spec file under `directory`, as collect_spec_files gives
// it, onto the end of `out`.
void add_spec_files(const std::filesystem::path& directory, std::vector<std::string>& out) {
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    common::walk_directory_items(directory, options, [&](const common::WalkItem& item) {
        if (item.type == common::EntryType::Directory) return common::WalkStep::Continue;
        // Every other entry with a spec name is collected, broken links and
        // FIFOs too: reading refuses them with a read error, without blocking.
        if (item.name.size() >= kSpecSuffix.size() && item.name.ends_with(kSpecSuffix) &&
            common::is_valid_utf8(item.name)) {
            out.emplace_back(item.path);
        }
        return common::WalkStep::Continue;
    });
}

enum class Colour : std::uint8_t { New, OnPath, Done };

// What the checks across files read of a spec: its path as given and its
// references. Paths are kept as text, not as std::filesystem::path, which
// adds a list of its components to each.
struct Links {
    std::string_view path;
    const std::vector<SpecRef>* requires_;
};

// Depth-first search from `start`, recording a cycle error each time an edge
// reaches a node on the current path. Iterative, so a long chain of
// references cannot exhaust the stack.
void visit_for_cycles(std::size_t start, const std::vector<std::vector<std::size_t>>& targets,
                      const std::vector<Links>& specs, std::vector<Colour>& colour, std::vector<ParseError>& errors) {
    struct Frame {
        std::size_t node;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::vector<std::size_t> position(specs.size(), 0);  // index in `stack`, valid while OnPath
    const auto push = [&](std::size_t node) {
        colour[node] = Colour::OnPath;
        position[node] = stack.size();
        stack.push_back({node});
    };
    push(start);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == targets[top.node].size()) {
            colour[top.node] = Colour::Done;
            stack.pop_back();
            continue;
        }
        const std::size_t target = targets[top.node][top.next++];
        if (colour[target] == Colour::OnPath) {
            std::string chain;
            for (std::size_t k = position[target]; k < stack.size(); ++k) {
                if (!chain.empty()) chain += " -> ";
                chain += common::path_text(std::filesystem::path(specs[stack[k].node].path));
            }
            errors.push_back(
                {std::filesystem::path(specs[top.node].path), 0, "circular dependency detected: " + chain});
        } else if (colour[target] == Colour::New) {
            push(target);
        }
    }
}

}  // namespace

std::vector<std::filesystem::path> collect_spec_files(const std::filesystem::path& directory) {
    std::vector<std::string> texts;
    add_spec_files(directory, texts);
    std::vector<std::filesystem::path> out;
    out.reserve(texts.size());
    for (std::string& text : texts) out.emplace_back(std::move(text));
    return out;
}

ParseError unresolved_reference(const std::filesystem::path& source, const SpecRef& ref,
                                const std::filesystem::path& beside) {
    return {source, 0,
            "unresolved cross-reference: '" + common::path_text(ref.path) + "' (resolved to '" +
                common::path_text(beside) + "')"};
}

namespace {

using Edges = std::vector<std::pair<std::size_t, std::size_t>>;

// The `requires:` edges of `specs`, or the unresolved references and then
// the cycles.
SpecResult<Edges> resolve_links(const std::vector<Links>& specs) {
    // Both sides of a lookup in one lexical normal form, so "./quarn/a" and
    // "quarn/a" meet; source paths themselves stay as given.
    // Most paths are in normal form already and are looked up as they are.
    std::unordered_map<std::string_view, std::size_t> index;
    std::deque<std::string> normalized;
    index.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        std::string normal = normalize_lexically(std::filesystem::path(specs[i].path)).native();
        if (normal == specs[i].path) {
            index.emplace(specs[i].path, i);
        } else {
            index.emplace(normalized.emplace_back(std::move(normal)), i);
        }
    }

    std::vector<ParseError> unresolved;
    Edges edges;
    std::vector<std::vector<std::size_t>> targets(specs.size());
    const auto spec_at = [&](const std::filesystem::path& path) -> std::optional<std::size_t> {
        const auto found = index.find(std::string_view(path.native()));
        if (found == index.end()) return std::nullopt;
        return found->second;
    };
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].requires_->empty()) continue;
        const std::filesystem::path source(specs[i].path);
        for (const SpecRef& ref : *specs[i].requires_) {
            if (const auto found = resolve_required(source, ref, spec_at, unresolved)) {
                edges.emplace_back(i, *found);
                targets[i].push_back(*found);
            }
        }
    }

    std::vector<ParseError> cycles;
    std::vector<Colour> colour(specs.size(), Colour::New);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (colour[i] == Colour::New) visit_for_cycles(i, targets, specs, colour, cycles);
    }

    if (!unresolved.empty() || !cycles.empty()) {
        unresolved.insert(unresolved.end(), std::make_move_iterator(cycles.begin()),
                          std::make_move_iterator(cycles.end()));
        return unresolved;
    }
    return edges;
}

}  // namespace

SpecResult<SpecGraph> resolve_requires(std::vector<Spec> specs) {
    std::vector<Links> links;
    links.reserve(specs.size());
    for (const Spec& spec : specs) links.push_back({spec.source_path.native(), &spec.metadata.requires_});
    SpecResult<Edges> edges = resolve_links(links);
    if (!edges) return std::move(edges).error();
    return SpecGraph{std::move(specs), std::move(edges).value()};
}

namespace {

// Every spec file under `roots`, in path order, each once.
std::vector<std::string> spec_files(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::string> paths;
    for (const auto& root : roots) add_spec_files(root, paths);
    return sort_unique(std::move(paths));
}

// `parse(k)` for every file k, on up to `workers` threads, this one among
// them.
void for_each_file(std::size_t workers, std::size_t files, const std::function<void(std::size_t)>& parse) {
    if (workers > 1) {
        common::run_parallel_here(workers, files, parse);
    } else {
        for (std::size_t k = 0; k < files; ++k) parse(k);
    }
}

// A thread parses at least this many files: fewer would not pay for it.
constexpr std::size_t kFilesPerWorker = 8;

// Each file's parse, in path order, on up to `workers` threads.
std::vector<std::optional<SpecResult<Spec>>> parse_all(const SpecParser& parser, const std::vector<std::string>& paths,
                                                       std::size_t workers) {
    std::vector<std::optional<SpecResult<Spec>>> parsed(paths.size());
    const auto parse = [&](std::size_t k) { parsed[k].emplace(parser.parse_file(paths[k])); };
    for_each_file(std::min(workers, paths.size() / kFilesPerWorker), paths.size(), parse);
    return parsed;
}

SpecResult<SpecGraph> load(const SpecParser& parser, const std::vector<std::filesystem::path>& roots,
                           const SpecGraph::ListedSpecs& listed, std::size_t workers) {
    const std::vector<std::string> paths = spec_files(roots);
    if (listed) listed(paths);
    std::vector<Spec> specs;
    specs.reserve(paths.size());
    std::vector<ParseError> parse_errors;
    for (std::optional<SpecResult<Spec>>& slot : parse_all(parser, paths, workers)) {
        SpecResult<Spec> parsed = std::move(*slot);
        if (parsed) {
            specs.push_back(std::move(parsed).value());
        } else {
            for (auto& e : std::move(parsed).error()) parse_errors.push_back(std::move(e));
        }
    }

    SpecResult<SpecGraph> graph = resolve_requires(std::move(specs));
    if (!graph) {
        for (auto& e : std::move(graph).error()) parse_errors.push_back(std::move(e));
        return parse_errors;
    }
    if (!parse_errors.empty()) return parse_errors;
    return graph;
}

}  // namespace

SpecResult<SpecGraph> SpecGraph::from_roots(const std::vector<std::filesystem::path>& roots, const ListedSpecs& listed,
                                            std::size_t workers) {
    static const MarkdownParser parser;
    return load(parser, roots, listed, workers);
}

SpecResult<std::size_t> SpecGraph::visit_roots(const std::vector<std::filesystem::path>& roots, std::size_t workers,
                                               const ParsedSpec& each) {
    static const MarkdownParser parser;
    const std::vector<std::string> paths = spec_files(roots);
    // What is kept of spec k: its references, or its errors.
    struct Kept {
        std::vector<SpecRef> requires_;
        std::vector<ParseError> errors;
    };
    std::vector<Kept> kept(paths.size());
    for_each_file(workers, paths.size(), [&](std::size_t k) {
        SpecResult<Spec> parsed = parser.parse_file(paths[k]);
        if (!parsed) {
            kept[k].errors = std::move(parsed).error();
            return;
        }
        if (each) each(k, parsed.value());
        kept[k].requires_ = std::move(parsed->metadata.requires_);
    });

    // As from_roots: parse errors in file order, then those of the
    // references among the specs that parsed.
    std::vector<ParseError> errors;
    std::vector<Links> links;
    links.reserve(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        if (kept[k].errors.empty()) {
            links.push_back({paths[k], &kept[k].requires_});
        } else {
            for (auto& e : kept[k].errors) errors.push_back(std::move(e));
        }
    }
    SpecResult<Edges> edges = resolve_links(links);
    if (!edges) {
        for (auto& e : std::move(edges).error()) errors.push_back(std::move(e));
    }
    if (!errors.empty()) return errors;
    return links.size();
}

}  // namespace quarn::spec
