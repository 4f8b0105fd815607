#include "run/presets.hpp"

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace quarn::run {

namespace {

config::RunnerConfig preset(std::string command, config::OutputFormat format, std::vector<std::string> extensions,
                            std::string check) {
    config::RunnerConfig c;
    c.command = std::move(command);
    c.format = format;
    c.file_extensions = std::move(extensions);
    c.available_check = std::move(check);
    return c;
}

template <class T>
std::optional<T> settle(const std::optional<T>& own, const std::optional<T>& base) {
    return own ? own : base;
}

}  // namespace

std::optional<config::RunnerConfig> runner_preset(std::string_view name) {
    using config::OutputFormat;
    const std::string lower = common::to_lower(name);
    if (lower == "rust") {
        return preset("cargo test --no-fail-fast -- --test-threads=1", OutputFormat::CargoTest, {"rs"}, "cargo");
    }
    if (lower == "python") {
        // Generated files are named after their section, so two specs may
        // both hold an "errors_test.py"; importlib mode imports each by its
        // own path instead of refusing the second basename.
        return preset("pytest --import-mode=importlib --junit-xml={junit_path} -v {test_dir}", OutputFormat::JunitXml,
                      {"py"}, "pytest");
    }
    if (lower == "typescript" || lower == "ts") {
        // jest's own JSON rather than a JUnit reporter's: it keeps a
        // test.todo apart from a pass and reports a test file that failed
        // to compile or import. npx never downloads a missing jest; each
        // test is named by its own title, without its describe()s.
        return preset("npx --no-install jest {test_dir} --json --outputFile={json_path}", OutputFormat::JestJson,
                      {"ts", "js"}, "npx");
    }
    if (lower == "go") {
        return preset("gotestsum --junitfile={junit_path} -- ./...", OutputFormat::JunitXml, {"go"}, "gotestsum");
    }
    return std::nullopt;
}

namespace {

// The preset named `name`, by its canonical name; none when `name` names none.
std::optional<std::string> preset_language(std::string_view name) {
    if (!common::is_valid_utf8(name) || !runner_preset(name)) return std::nullopt;
    std::string lower = common::to_lower(name);
    return lower == "ts" ? "typescript" : lower;
}

}  // namespace

std::string runner_test_language(const config::RunnerConfig& table, std::string_view name) {
    if (table.preset) {
        if (auto language = preset_language(*table.preset)) return *language;
    }
    if (auto language = preset_language(name)) return *language;
    return std::string(name);
}

ResolvedRunnerConfig resolve_runner_config(const config::RunnerConfig& table, std::string_view name) {
    std::optional<std::string> preset_name;
    if (table.preset) {
        preset_name = *table.preset;
    } else if (runner_preset(name)) {
        preset_name = std::string(name);
    }

    config::RunnerConfig base;
    if (preset_name) {
        auto found = runner_preset(*preset_name);
        if (!found) {
            throw Error(
                fmt::format("unknown runner preset {}; known presets: rust, python, typescript, go", *preset_name));
        }
        base = std::move(*found);
    }

    const auto command = settle(table.command, base.command);
    if (!command) throw Error(fmt::format("runner {}: `command` is required (or set `preset`)", name));
    const auto test_dir = settle(table.test_dir, base.test_dir);
    if (!test_dir) throw Error(fmt::format("runner {}: `test_dir` is required", name));
    const auto format = settle(table.format, base.format);
    if (!format) throw Error(fmt::format("runner {}: `format` is required (or set `preset`)", name));
    const auto extensions = settle(table.file_extensions, base.file_extensions);
    if (!extensions) throw Error(fmt::format("runner {}: `file_extensions` is required (or set `preset`)", name));

    ResolvedRunnerConfig resolved;
    resolved.command = *command;
    resolved.test_dir = *test_dir;
    resolved.file_extensions = *extensions;
    resolved.format = *format;
    resolved.output_path = settle(table.output_path, base.output_path);
    resolved.working_dir = settle(table.working_dir, base.working_dir);
    resolved.available_check = settle(table.available_check, base.available_check);
    resolved.env = base.env;
    for (const auto& [key, value] : table.env) resolved.env.insert_or_assign(key, value);
    resolved.test_language = runner_test_language(table, name);
    return resolved;
}

}  // namespace quarn::run
