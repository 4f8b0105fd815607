#include "spec/graph.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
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
std::vector<std::filesystem::path> sort_unique(std::vector<std::filesystem::path> paths) {
    std::vector<std::vector<std::string_view>> components;
    components.reserve(paths.size());
    for (const auto& p : paths) components.push_back(path_components(p.native()));
    std::vector<std::size_t> order(paths.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compare_components(components[a], components[b]) < 0;
    });
    std::vector<std::filesystem::path> out;
    out.reserve(paths.size());
    const std::vector<std::string_view>* previous = nullptr;
    for (std::size_t i : order) {
        if (previous != nullptr && compare_components(*previous, components[i]) == 0) continue;
        previous = &components[i];
        out.push_back(paths[i]);
    }
    return out;
}

enum class Colour : std::uint8_t { New, OnPath, Done };

// What the checks across files read of a spec.
struct Links {
    const std::filesystem::path* path;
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
                chain += common::path_text(*specs[stack[k].node].path);
            }
            errors.push_back({*specs[top.node].path, 0, "circular dependency detected: " + chain});
        } else if (colour[target] == Colour::New) {
            push(target);
        }
    }
}

}  // namespace

std::vector<std::filesystem::path> collect_spec_files(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> out;
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    common::walk_directory(directory, options, [&](const common::WalkEntry& entry) {
        if (entry.type == common::EntryType::Directory) return common::WalkStep::Continue;
        // Every other entry with a spec name is collected, broken links and
        // FIFOs too: reading refuses them with a read error, without blocking.
        if (entry.name.size() >= kSpecSuffix.size() && entry.name.ends_with(kSpecSuffix) &&
            common::is_valid_utf8(entry.name)) {
            out.push_back(entry.path);
        }
        return common::WalkStep::Continue;
    });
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
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        index.emplace(normalize_lexically(*specs[i].path).native(), i);
    }

    std::vector<ParseError> unresolved;
    Edges edges;
    std::vector<std::vector<std::size_t>> targets(specs.size());
    const auto spec_at = [&](const std::filesystem::path& path) -> std::optional<std::size_t> {
        const auto found = index.find(path.native());
        if (found == index.end()) return std::nullopt;
        return found->second;
    };
    for (std::size_t i = 0; i < specs.size(); ++i) {
        for (const SpecRef& ref : *specs[i].requires_) {
            if (const auto found = resolve_required(*specs[i].path, ref, spec_at, unresolved)) {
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
    for (const Spec& spec : specs) links.push_back({&spec.source_path, &spec.metadata.requires_});
    SpecResult<Edges> edges = resolve_links(links);
    if (!edges) return std::move(edges).error();
    return SpecGraph{std::move(specs), std::move(edges).value()};
}

namespace {

// Every spec file under `roots`, in path order, each once.
std::vector<std::filesystem::path> spec_files(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> paths;
    for (const auto& root : roots) {
        for (auto& p : collect_spec_files(root)) paths.push_back(std::move(p));
    }
    return sort_unique(std::move(paths));
}

void for_each_file(std::size_t workers, std::size_t files, const std::function<void(std::size_t)>& parse) {
    if (workers > 1) {
        common::run_parallel(workers, files, parse);
    } else {
        for (std::size_t k = 0; k < files; ++k) parse(k);
    }
}

SpecResult<SpecGraph> load(const SpecParser& parser, const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> paths = spec_files(roots);

    std::vector<std::optional<SpecResult<Spec>>> results(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) results[k].emplace(parser.parse_file(paths[k]));

    std::vector<Spec> specs;
    specs.reserve(paths.size());
    std::vector<ParseError> parse_errors;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        std::filesystem::path& path = paths[k];
        SpecResult<Spec> parsed = std::move(*results[k]);
        if (parsed) {
            specs.push_back(std::move(parsed).value());
            // The spec holds the path as given: the list's own copy is
            // handed over rather than kept beside it.
            Spec& spec = specs.back();
            if (spec.source_path.native() == path.native()) spec.source_path = std::move(path);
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

SpecResult<SpecGraph> SpecGraph::from_roots(const std::vector<std::filesystem::path>& roots) {
    static const MarkdownParser parser;
    return load(parser, roots);
}

SpecResult<std::size_t> SpecGraph::visit_roots(const std::vector<std::filesystem::path>& roots, std::size_t workers,
                                               const ParsedSpec& each) {
    static const MarkdownParser parser;
    const std::vector<std::filesystem::path> paths = spec_files(roots);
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
            links.push_back({&paths[k], &kept[k].requires_});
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

SpecResult<SpecGraph> SpecGraph::from_roots_with(const SpecParser& parser,
                                                 const std::vector<std::filesystem::path>& roots) {
    return load(parser, roots);
}

}  // namespace quarn::spec
