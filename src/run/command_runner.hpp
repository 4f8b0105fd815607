#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/process.hpp"
#include "config/runner_config.hpp"
#include "run/presets.hpp"
#include "run/runner.hpp"

namespace quarn::run {

// What replaces "{test_dir}", "{junit_path}", "{tap_path}" and "{json_path}"
// during one run; an absent value leaves its placeholder as written.
struct PlaceholderValues {
    std::string test_dir;
    std::optional<std::string> junit_path;
    std::optional<std::string> tap_path;
    std::optional<std::string> json_path;
};

// Plain text replacement of each placeholder that has a value.
[[nodiscard]] std::string substitute_placeholders(const PlaceholderValues& values, std::string_view text);

// The text to parse after a run: the configured output file (relative to the
// working directory), else the format's temporary result file when one was
// made, else the captured standard output. Throws quarn::Error when a file
// cannot be read or is not UTF-8.
[[nodiscard]] std::string read_runner_output(config::OutputFormat format,
                                             const std::optional<std::filesystem::path>& output_path,
                                             const std::optional<std::filesystem::path>& junit_file,
                                             const std::optional<std::filesystem::path>& tap_file,
                                             const std::optional<std::filesystem::path>& json_file,
                                             const std::filesystem::path& working_dir, std::string_view stdout_text);

// Runs a configured test command: writes the tests, fills the placeholders
// inside each word of the split command, starts it without a shell, and
// parses its results in the configured format.
class CommandRunner final : public TestRunner {
public:
    // `processes` starts `which` and the test command; it must outlive the
    // runner. The default is the real one.
    CommandRunner(std::string name, ResolvedRunnerConfig config, std::filesystem::path project_root,
                  common::ProcessRunner* processes = nullptr);

    [[nodiscard]] RunResult run(std::span<const GeneratedTest> tests, const std::filesystem::path& test_dir) override;
    [[nodiscard]] bool is_available() override;
    [[nodiscard]] std::string_view name() const override { return name_; }

    [[nodiscard]] const ResolvedRunnerConfig& config() const { return config_; }

private:
    [[nodiscard]] std::filesystem::path working_dir() const;

    std::string name_;
    ResolvedRunnerConfig config_;
    std::filesystem::path project_root_;
    common::ProcessRunner* processes_;
};

// Resolves `table` against its preset and builds the runner. Throws the
// resolution's error unchanged.
[[nodiscard]] std::unique_ptr<TestRunner> build_runner(std::string_view name, const config::RunnerConfig& table,
                                                       const std::filesystem::path& project_root);

}  // namespace quarn::run
