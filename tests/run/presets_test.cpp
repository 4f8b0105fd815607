/*
 * Checks how a runner's table and a named preset combine into one resolved runner configuration.
 * runner_preset finds a preset by name with case ignored. resolve_runner_config picks the preset
 * from the table's `preset` field, else from the runner's own name. It fills each field the table
 * leaves unset from that preset and throws Error while a required field is still missing. The
 * helpers build a table holding only test_dir, and turn a throw into its message so each case
 * compares text.
 */
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "run/presets.hpp"

namespace quarn::run {
namespace {

using config::OutputFormat;
using config::RunnerConfig;

// Calls resolve_runner_config only for its throw and returns the Error's text, or the sentinel "no
// error" when it returns normally, so a success is asserted by comparing against that sentinel.
std::string error_of(const RunnerConfig& table, std::string_view name) {
    try {
        (void)resolve_runner_config(table, name);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// test_dir is set because an empty table fails on it before anything else (see Errors). preset is
// left unset by default so that the runner's name picks the preset.
RunnerConfig with_test_dir(std::optional<std::string> preset = std::nullopt) {
    RunnerConfig t;
    t.test_dir = "tests/gen";
    t.preset = std::move(preset);
    return t;
}

// Only letter case is folded: a trailing space or a longer word matches nothing. The go preset
// sets neither test_dir nor env.
TEST(RunnerPreset, NamesAfterLowerCasing) {
    EXPECT_TRUE(runner_preset("RUST"));
    EXPECT_TRUE(runner_preset("Python"));
    EXPECT_EQ(runner_preset("TS"), runner_preset("typescript"));
    EXPECT_FALSE(runner_preset("rust "));
    EXPECT_FALSE(runner_preset("rusty"));
    EXPECT_FALSE(runner_preset("java"));
    const auto go = runner_preset("go");
    ASSERT_TRUE(go);
    EXPECT_EQ(go->command, "gotestsum --junitfile={junit_path} -- ./...");
    EXPECT_FALSE(go->test_dir);
    EXPECT_TRUE(go->env.empty());
}

// Named "rust" with only test_dir set, the table takes every other field from the rust preset;
// output_path, working_dir and env stay empty.
TEST(ResolveRunnerConfig, RustTableWithOnlyTestDir) {
    const auto r = resolve_runner_config(with_test_dir(), "rust");
    EXPECT_EQ(r.command, "cargo test --no-fail-fast -- --test-threads=1");
    EXPECT_EQ(r.format, OutputFormat::CargoTest);
    EXPECT_EQ(r.file_extensions, std::vector<std::string>{"rs"});
    EXPECT_EQ(r.available_check, "cargo");
    EXPECT_EQ(r.test_dir, "tests/gen");
    EXPECT_FALSE(r.output_path);
    EXPECT_FALSE(r.working_dir);
    EXPECT_TRUE(r.env.empty());
}

// A preset named in the table beats the runner's name, so "python" under the name "rust" still
// checks for pytest.
TEST(ResolveRunnerConfig, PresetChoice) {
    EXPECT_EQ(resolve_runner_config(with_test_dir(), "Go").available_check, "gotestsum");
    const auto ts = resolve_runner_config(with_test_dir("TypeScript"), "tests");
    EXPECT_EQ(ts.file_extensions, (std::vector<std::string>{"ts", "js"}));
    EXPECT_EQ(ts.available_check, "npx");
    EXPECT_EQ(ts.command, "npx --no-install jest {test_dir} --json --outputFile={json_path}");
    EXPECT_EQ(ts.format, OutputFormat::JestJson);
    EXPECT_TRUE(ts.env.empty());
    EXPECT_EQ(resolve_runner_config(with_test_dir("python"), "rust").available_check, "pytest");
}

// A field the table sets wins even when it is empty, as file_extensions shows. Env keys that
// differ only in case are both kept.
TEST(ResolveRunnerConfig, TableWinsAndEnvIsLaidOver) {
    auto t = with_test_dir("rust");
    t.format = OutputFormat::JunitXml;
    t.file_extensions = std::vector<std::string>{};
    auto r = resolve_runner_config(t, "x");
    EXPECT_EQ(r.format, OutputFormat::JunitXml);
    EXPECT_EQ(r.command, "cargo test --no-fail-fast -- --test-threads=1");
    EXPECT_TRUE(r.file_extensions.empty());

    auto ts = with_test_dir("ts");
    ts.env = {{"JEST_JUNIT_OUTPUT_FILE", "out.xml"}, {"jest_junit_output_file", "other"}};
    r = resolve_runner_config(ts, "web");
    EXPECT_EQ(r.env, (std::map<std::string, std::string>{{"JEST_JUNIT_OUTPUT_FILE", "out.xml"},
                                                         {"jest_junit_output_file", "other"}}));
}

// The language a runner's tests are generated in, which names their files:
// its preset's by canonical name, else its own name.
TEST(ResolveRunnerConfig, TestLanguageIsThePresetsElseTheRunnersName) {
    // Complete without a preset, so its language falls back to the runner's name, e.g. "node" or
    // "javascript".
    RunnerConfig custom = with_test_dir();
    custom.command = "sh run.sh";
    custom.format = OutputFormat::Tap;
    custom.file_extensions = std::vector<std::string>{"sh"};
    struct Case {
        RunnerConfig table;
        const char* name;
        const char* language;
    };
    const Case table[] = {
        {with_test_dir(), "ts", "typescript"},      {with_test_dir(), "TS", "typescript"},
        {with_test_dir(), "Python", "python"},      {with_test_dir("go"), "unit", "go"},
        {with_test_dir("Ts"), "web", "typescript"}, {custom, "node", "node"},
        {custom, "javascript", "javascript"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(resolve_runner_config(c.table, c.name).test_language, c.language) << c.name;
        EXPECT_EQ(runner_test_language(c.table, c.name), c.language) << c.name;
    }
}

// Missing fields are reported one at a time, in the order command, format, file_extensions, as
// each is filled in turn.
TEST(ResolveRunnerConfig, Errors) {
    RunnerConfig java = with_test_dir("java");
    java.command = "x";
    java.format = OutputFormat::Tap;
    java.file_extensions = std::vector<std::string>{"x"};
    // An unknown preset is rejected even though the table sets every field itself.
    EXPECT_EQ(error_of(java, "j"), "unknown runner preset java; known presets: rust, python, typescript, go");
    EXPECT_EQ(error_of(RunnerConfig{}, "ts"), "runner ts: `test_dir` is required");

    RunnerConfig custom = with_test_dir();
    EXPECT_EQ(error_of(custom, "custom"), "runner custom: `command` is required (or set `preset`)");
    custom.command = "run";
    EXPECT_EQ(error_of(custom, "custom"), "runner custom: `format` is required (or set `preset`)");
    custom.format = OutputFormat::Tap;
    EXPECT_EQ(error_of(custom, "custom"), "runner custom: `file_extensions` is required (or set `preset`)");
    custom.file_extensions = std::vector<std::string>{"sh"};
    EXPECT_EQ(error_of(custom, "custom"), "no error");
}

}  // namespace
}  // namespace quarn::run
