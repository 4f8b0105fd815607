#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "spec/graph.hpp"

// Loading a project: its configuration, its root directory and its specs, and
// the default runner choices every command shares.
namespace quarn::config {

// The directory part of the configuration path: empty for a bare file name
// (joined paths stay relative to the working directory), "." for an empty path
// or a bare root.
[[nodiscard]] std::filesystem::path project_root(const std::filesystem::path& config_path);

// A Config with the path of the file it came from and the project root
// derived from that path once.
struct LoadedConfig {
    LoadedConfig(std::filesystem::path path, Config loaded)
        : config_path(std::move(path)), config(std::move(loaded)), project_root(config::project_root(config_path)) {}

    // Every `[specs]` root and every `[context]` search path, in order,
    // joined to the project root.
    [[nodiscard]] std::vector<std::filesystem::path> spec_roots() const;
    [[nodiscard]] std::vector<std::filesystem::path> context_roots() const;

    std::filesystem::path config_path;
    Config config;
    std::filesystem::path project_root;
};

// `--config` as given (read as typed, no search), else discovery upwards from
// the working directory. Errors pass through unchanged.
[[nodiscard]] LoadedConfig load_config(const std::optional<std::filesystem::path>& config_path);

// Every `[specs]` root joined to the project root and loaded as one graph.
// Throws quarn::Error "spec parse errors:\n  {}" with every error, one per
// line behind two blanks, when any spec has one.
// `listed` is told of the spec files before they are read; they are parsed
// on up to `workers` threads.
[[nodiscard]] spec::SpecGraph load_specs(const LoadedConfig& loaded, const spec::SpecGraph::ListedSpecs& listed = {},
                                         std::size_t workers = 1);

// The specs of every `[specs]` root handed to `each` one at a time and let
// go (spec::SpecGraph::visit_roots), for a command that reads each spec
// once. The number of specs; throws the error of load_specs when any spec
// has one.
std::size_t visit_specs(const LoadedConfig& loaded, std::size_t workers, const spec::SpecGraph::ParsedSpec& each);
// The same over spec roots already joined to the project root.
std::size_t visit_specs_of_roots(const std::vector<std::filesystem::path>& roots, std::size_t workers,
                                 const spec::SpecGraph::ParsedSpec& each);

// The graph of a load, or that same error when any spec has one.
[[nodiscard]] spec::SpecGraph graph_or_throw(spec::SpecResult<spec::SpecGraph> graph);

// The first key of the runner map in its (unspecified) visiting order, "rust"
// when there is none.
[[nodiscard]] std::string first_runner_name(const Config& config);

// The first runner table's `test_dir` as written, else "quarn/quarn-gen",
// joined to the project root. No preset is consulted.
[[nodiscard]] std::filesystem::path default_test_dir(const LoadedConfig& loaded);

// Refuses a path unless it lies inside the project root once every link on
// the way is resolved: a directory a command writes into (the test
// directory, where specs are drafted), or a file the MCP server reads. A
// checked-in link or a "../" in the configuration must not carry writes or
// reads out of the project. `what` names the path in the error: "{what}
// {path} resolves to {resolved}, outside the project root {root}"
// (quarn::Error).
void require_inside_project(const std::filesystem::path& project_root, const std::filesystem::path& path,
                            std::string_view what);

}  // namespace quarn::config
