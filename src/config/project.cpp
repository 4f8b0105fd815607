/*
 * Turns a configuration path into a LoadedConfig and derives project-wide paths from it.
 * load_config reads an explicit path or discovers one, and the LoadedConfig constructor then fixes
 * project_root. spec_roots, context_roots and default_test_dir join configured paths onto that
 * root. Spec loading and visiting go through the spec graph, and a failed SpecResult becomes one
 * quarn::Error that lists every parse error. require_inside_project resolves links on both sides
 * before it checks containment.
 */
#include "config/project.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/beneath.hpp"
#include "common/error.hpp"
#include "common/path_text.hpp"

namespace quarn::config {

std::filesystem::path project_root(const std::filesystem::path& config_path) {
    // For example, "sub/quarn.toml" gives "sub", while "/" is its own root_path and so gives ".".
    if (config_path.empty() || config_path == config_path.root_path()) return ".";
    return config_path.parent_path();
}

LoadedConfig load_config(const std::optional<std::filesystem::path>& config_path) {
    // An explicit path skips discovery, so a missing file is an error rather than a reason to
    // search upwards.
    if (config_path) return LoadedConfig{*config_path, Config::load(*config_path)};
    auto [path, config] = Config::discover();
    return LoadedConfig{std::move(path), std::move(config)};
}

namespace {

std::vector<std::filesystem::path> joined(const std::filesystem::path& root,
                                          const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> out;
    out.reserve(paths.size());
    // operator/ keeps an absolute configured path as it is, so "/abs" stays "/abs", while "quarn/"
    // becomes "<root>/quarn/".
    for (const std::filesystem::path& path : paths) out.push_back(root / path);
    return out;
}

}  // namespace

std::vector<std::filesystem::path> LoadedConfig::spec_roots() const { return joined(project_root, config.specs.roots); }

std::vector<std::filesystem::path> LoadedConfig::context_roots() const {
    return joined(project_root, config.context.search_paths);
}

spec::SpecGraph load_specs(const LoadedConfig& loaded, const spec::SpecGraph::ListedSpecs& listed,
                           std::size_t workers) {
    return graph_or_throw(spec::SpecGraph::from_roots(loaded.spec_roots(), listed, workers));
}

namespace {

[[noreturn]] void throw_spec_errors(const std::vector<spec::ParseError>& errors) {
    std::string message = "spec parse errors:";
    for (const spec::ParseError& error : errors) {
        message += "\n  ";
        message += error.to_string();
    }
    throw Error(message);
}

}  // namespace

std::size_t visit_specs(const LoadedConfig& loaded, std::size_t workers, const spec::SpecGraph::ParsedSpec& each) {
    return visit_specs_of_roots(loaded.spec_roots(), workers, each);
}

std::size_t visit_specs_of_roots(const std::vector<std::filesystem::path>& roots, std::size_t workers,
                                 const spec::SpecGraph::ParsedSpec& each) {
    const spec::SpecResult<std::size_t> visited = spec::SpecGraph::visit_roots(roots, workers, each);
    if (!visited) throw_spec_errors(visited.error());
    return visited.value();
}

spec::SpecGraph graph_or_throw(spec::SpecResult<spec::SpecGraph> graph) {
    if (graph) return std::move(graph).value();
    // throw_spec_errors is [[noreturn]], so this path needs no return statement.
    throw_spec_errors(graph.error());
}

std::string first_runner_name(const Config& config) {
    return config.runner.empty() ? std::string("rust") : config.runner.begin()->first;
}

std::filesystem::path default_test_dir(const LoadedConfig& loaded) {
    std::filesystem::path dir = "quarn/quarn-gen";
    if (!loaded.config.runner.empty()) {
        const auto& first = loaded.config.runner.begin()->second;
        // Only the first table's test_dir counts; an absolute test_dir replaces the project root
        // in the join below.
        if (first.test_dir) dir = *first.test_dir;
    }
    return loaded.project_root / dir;
}

void require_inside_project(const std::filesystem::path& project_root, const std::filesystem::path& path,
                            std::string_view what) {
    // Both paths are resolved before the comparison, so a link inside the root that points outside
    // it is refused; an empty root stands for the working directory.
    const std::filesystem::path root = common::resolved_path(project_root.empty() ? "." : project_root);
    const std::filesystem::path resolved = common::resolved_path(path);
    if (common::lies_inside(resolved, root)) return;
    throw Error(fmt::format("{} {} resolves to {}, outside the project root {}", what, common::path_text(path),
                            common::path_text(resolved), common::path_text(root)));
}

}  // namespace quarn::config
