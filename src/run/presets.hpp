#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/runner_config.hpp"

namespace quarn::run {

// A runner table completed from its preset and checked: everything a
// CommandRunner needs, owning copies of every text.
struct ResolvedRunnerConfig {
    std::string command;                       // placeholders not yet replaced
    std::filesystem::path test_dir;            // as configured; the caller joins it
    std::vector<std::string> file_extensions;  // without the dot; may be empty
    std::optional<std::filesystem::path> output_path;
    std::optional<std::filesystem::path> working_dir;
    std::optional<std::string> available_check;
    std::map<std::string, std::string> env;
    config::OutputFormat format = config::OutputFormat::JunitXml;
    // The language generation writes this runner's tests in, which decides
    // their files' names (runner_test_language).
    std::string test_language;
    friend bool operator==(const ResolvedRunnerConfig&, const ResolvedRunnerConfig&) = default;
};

// The built-in preset named `name` after lower-casing ("rust", "python",
// "typescript" or "ts", "go"); none for any other name.
[[nodiscard]] std::optional<config::RunnerConfig> runner_preset(std::string_view name);

// The language generation writes tests in for the runner `name` configured
// by `table`: its preset's ("typescript" for "ts"), the preset being its
// `preset` key, else its own name when that names one; otherwise the name.
[[nodiscard]] std::string runner_test_language(const config::RunnerConfig& table, std::string_view name);

// Fills what `table` leaves unset from its preset (its `preset` key, else the
// runner's own name when that names one) and checks the required settings.
// Throws quarn::Error with the unknown-preset or missing-setting message.
[[nodiscard]] ResolvedRunnerConfig resolve_runner_config(const config::RunnerConfig& table, std::string_view name);

}  // namespace quarn::run
