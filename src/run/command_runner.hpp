#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "common/temp_file.hpp"
#include "config/runner_config.hpp"
#include "run/name_map.hpp"
#include "run/presets.hpp"
#include "run/runner.hpp"

namespace quarn::run {

// The temporary file a run's results are written to; its format says which
// placeholder ("{junit_path}", "{tap_path}" or "{json_path}") names it.
struct ResultFile {
    config::OutputFormat format = config::OutputFormat::JunitXml;
    std::filesystem::path path;
};

// What replaces "{test_dir}" and the result file's placeholder during one
// run; the other placeholders stay as written.
struct PlaceholderValues {
    std::string test_dir;
    std::optional<ResultFile> result_file;
};

// Plain text replacement of each placeholder that has a value.
[[nodiscard]] std::string substitute_placeholders(const PlaceholderValues& values, std::string_view text);

// The text to parse after a run: the configured output file (relative to the
// working directory), else the temporary result file when one was made, else
// the captured standard output. Throws quarn::Error when a file cannot be read
// or is not UTF-8.
[[nodiscard]] std::string read_runner_output(const std::optional<std::filesystem::path>& output_path,
                                             const std::optional<ResultFile>& result_file,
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

    // Uses the answer of an is_available() asked since the last run, else
    // asks itself, so each run looks for the program once.
    [[nodiscard]] RunResult run(std::span<const GeneratedTest> tests, const std::filesystem::path& test_dir,
                                std::span<const spec::Spec> specs) override;
    // Asked once until the next run; later calls repeat the answer.
    [[nodiscard]] bool is_available() override;
    [[nodiscard]] std::string_view name() const override { return name_; }

    [[nodiscard]] const ResolvedRunnerConfig& config() const { return config_; }

private:
    class StreamedTap;

    // The command of one run, ready to start, with the temporary result file
    // that lives as long as it.
    struct PreparedCommand {
        common::ProcessSpec process;
        std::optional<common::TempFile> result_file_owner;
        std::optional<ResultFile> result_file;
    };

    [[nodiscard]] std::filesystem::path working_dir() const;
    [[nodiscard]] bool look_for_program() const;
    void write_tests(std::span<const GeneratedTest> tests, const std::filesystem::path& test_dir) const;
    [[nodiscard]] PreparedCommand prepare(const std::filesystem::path& test_dir) const;
    // The configured output file, joined to the working directory.
    [[nodiscard]] std::optional<std::filesystem::path> output_file() const;
    [[nodiscard]] std::vector<TestResult> collect(std::span<const GeneratedTest> tests,
                                                  const std::filesystem::path& test_dir,
                                                  std::span<const spec::Spec> specs, const ExpectedNameMap& names,
                                                  StreamedTap* streamed, const common::ProcessOutput& output,
                                                  const std::optional<ResultFile>& result_file,
                                                  bool output_untouched) const;

    std::string name_;
    ResolvedRunnerConfig config_;
    std::filesystem::path project_root_;
    common::ProcessRunner* processes_;
    std::optional<bool> available_;  // the answer not yet used by a run
};

// Builds the runner from settings already resolved against their preset.
[[nodiscard]] std::unique_ptr<TestRunner> build_runner(std::string name, ResolvedRunnerConfig settings,
                                                       const std::filesystem::path& project_root);

}  // namespace quarn::run
