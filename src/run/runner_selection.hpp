#pragma once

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

}  // namespace quarn::run
