#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::config {

// The format in which a test command reports its results: "junit-xml",
// "tap", "quarn-json", "cargo-test" or "jest-json" in quarn.toml.
enum class OutputFormat { JunitXml, Tap, QuarnJson, CargoTest, JestJson };

// One `[runner.<name>]` table. Every key is optional here; what a runner cannot
// do without is checked when it is resolved against its preset. Absent and
// empty differ for the optional fields (an empty `file_extensions` is a list of
// its own); `env` has no absent state.
struct RunnerConfig {
    std::optional<std::string> preset;
    std::optional<std::string> command;
    std::optional<std::filesystem::path> test_dir;
    std::optional<OutputFormat> format;
    std::optional<std::filesystem::path> output_path;
    std::optional<std::vector<std::string>> file_extensions;
    std::optional<std::filesystem::path> working_dir;
    std::map<std::string, std::string> env;
    std::optional<std::string> available_check;

    friend bool operator==(const RunnerConfig&, const RunnerConfig&) = default;
};

// Runner name to its table. Callers must not rely on the visiting order: with
// several runner tables, "the first runner" is whichever the map yields first.
using RunnerMap = std::unordered_map<std::string, RunnerConfig>;

}  // namespace quarn::config
