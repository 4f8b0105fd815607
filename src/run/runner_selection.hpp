#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/project.hpp"
#include "run/presets.hpp"
#include "run/runner.hpp"

// Choosing and building the project's test runner, and collecting the
// generated test files it runs: whatever runs a project's tests (run, watch,
// the debug commands, the MCP server) hands each runner the same tests.
namespace quarn::run {

struct RunnerSelection {
    std::string name;
    ResolvedRunnerConfig settings;
    std::unique_ptr<TestRunner> runner;
    std::filesystem::path test_dir;  // the project root joined with the settings' test_dir
};

// The runner `name` configured by `table`: resolved against its preset once,
// built from those settings, its test directory joined to the project root.
// Resolution errors pass through unchanged.
[[nodiscard]] RunnerSelection select_runner(std::string_view name, const config::RunnerConfig& table,
                                            const std::filesystem::path& project_root);

// select_runner for the first runner table (or "rust" with none).
[[nodiscard]] RunnerSelection resolve_runner(const config::LoadedConfig& loaded);

// Every readable UTF-8 file under `test_dir` whose extension is one of
// `extensions`, in listing order. Never fails: a missing directory gives none.
// A directory reached twice (through links) is read once. With
// TestContent::OnDisk each file is still read (to check it), but its content
// is not kept.
[[nodiscard]] std::vector<GeneratedTest> collect_generated_tests(const std::filesystem::path& test_dir,
                                                                 const std::vector<std::string>& extensions,
                                                                 TestContent held = TestContent::Held);

// The files collect_generated_tests finds, with their paths in one text: a
// large test directory is listed and checked with a few allocations instead
// of several a file. tests() then makes the TestContent::OnDisk tests, on
// whichever thread is to hold them.
class TestListing {
public:
    // Lists the files (as collect_generated_tests) and reads each to keep
    // only the readable UTF-8 ones.
    TestListing(const std::filesystem::path& test_dir, const std::vector<std::string>& extensions);

    [[nodiscard]] std::size_t size() const { return files_.size(); }
    // collect_generated_tests(test_dir, extensions, TestContent::OnDisk).
    [[nodiscard]] std::vector<GeneratedTest> tests() const;

private:
    struct File {
        std::size_t path_at;  // in text_, NUL-terminated
        std::uint32_t path_size;
        std::uint32_t relative_size;  // the path's last bytes
        TestLanguage language;
    };
    [[nodiscard]] std::string_view path(const File& file) const {
        return {text_.data() + file.path_at, file.path_size};
    }
    [[nodiscard]] std::string_view relative(const File& file) const {
        return path(file).substr(file.path_size - file.relative_size);
    }

    std::string text_;
    std::vector<File> files_;
};

}  // namespace quarn::run
