// `quarn run` on small projects with real tool chains (pytest writing JUnit
// XML, node --test printing TAP, cargo test, a harness writing quarn-json):
// the reports byte for byte (durations aside), the JUnit file, the exit
// status under each rule, temporary files and crashing tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Fixtures for these tests: one directory per tool chain, the shared spec under spec/, and golden
// outputs under expected/.
const fs::path kData = fs::path(QUARN_TEST_DATA_DIR) / "run";

// A project under test: the fixture of one tool chain and the shared spec,
// copied below a directory whose name holds blanks, quotes and "#".
class Project {
public:
    // root_ is built from dir_, so dir_ must stay declared before root_ for the temporary
    // directory to exist first.
    explicit Project(const std::string& kind) : root_(dir_.path() / "my project's \"shop\" #1") {
        fs::create_directories(root_ / "specs");
        // root_ already exists, so the recursive copy merges the fixture's contents into it next
        // to specs/.
        fs::copy(kData / kind, root_, fs::copy_options::recursive);
        fs::copy_file(kData / "spec" / "shop.quarn.md", root_ / "specs" / "shop.quarn.md");
        // tmp sits beside the project, not inside it, so copied fixtures never land there and
        // tmp_is_empty only sees files quarn or its tools left behind.
        fs::create_directories(tmp());
    }

    [[nodiscard]] const fs::path& root() const { return root_; }
    [[nodiscard]] fs::path tmp() const { return dir_.path() / "tmp"; }

    // Runs quarn in the project with the system's tool chains first on PATH
    // and its own temporary directory.
    [[nodiscard]] RunResult run(std::vector<std::string> args, const std::string& scenario = "",
                                const fs::path& cwd = {}) const {
        RunOptions options;
        // An empty cwd means the project root.
        options.cwd = cwd.empty() ? root_ : cwd;
        // RUST_BACKTRACE=0 keeps crash output stable; the cargo target directory lives under the
        // system temp directory, outside both the project and tmp, so builds are shared between
        // tests and never count as leftovers; the scenario name tells the fixture how to behave,
        // and an empty one is the plain mixed run.
        options.env = {
            {"PATH", "/usr/bin:/bin"},
            {"TMPDIR", tmp().string()},
            {"RUST_BACKTRACE", "0"},
            {"CARGO_TARGET_DIR", (fs::temp_directory_path() / "quarn-e2e-cargo-target").string()},
            {"NODE_OPTIONS", std::nullopt},
            {"PYTEST_ADDOPTS", std::nullopt},
            {"QUARN_E2E_SCENARIO", scenario},
        };
        return run_quarn(args, options);
    }

    [[nodiscard]] bool tmp_is_empty() const { return fs::is_empty(tmp()); }

private:
    TempDir dir_;
    fs::path root_;
};

// Replaces the number after each `marker` with "?".
std::string mask_numbers_after(const std::string& text, const std::string& marker) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(marker, pos);
        if (hit == std::string::npos) break;
        std::size_t end = hit + marker.size();
        while (end < text.size() && std::string_view("0123456789.e-").find(text[end]) != std::string_view::npos) ++end;
        out.append(text, pos, hit + marker.size() - pos);
        out += '?';
        pos = end;
    }
    out.append(text, pos);
    return out;
}

// Durations differ from run to run; everything else must not.
std::string without_durations(std::string text) {
    // The JUnit time attribute and the two JSON duration fields are the only values masked.
    text = mask_numbers_after(text, " time=\"");
    text = mask_numbers_after(text, "\"duration_ms\": ");
    return mask_numbers_after(text, "\"total_duration_ms\": ");
}

void expect_golden(const std::string& name, const std::string& actual) {
    const fs::path path = kData / "expected" / name;
    // With QUARN_UPDATE_GOLDEN set to any value, the actual output is written as the new golden
    // file and nothing is compared; binary mode keeps the bytes exactly as produced.
    if (std::getenv("QUARN_UPDATE_GOLDEN") != nullptr) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, read_text(path)) << "golden file " << path;
}

// The checks every tool chain shares: the report of the mixed run, its exit
// status, what blocks it, and that no temporary result file is left.
void check_tool_chain(const std::string& kind) {
    Project project(kind);

    // Colour is off so the terminal golden file holds no escape codes.
    RunResult r = project.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 0) << "the failing MUST is excused by its passing OTHERWISE\n" << r.err;
    expect_golden(kind + ".terminal", r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(project.tmp_is_empty());

    r = project.run({"run", "--fail-on-should", "--json", "--junit", "report.xml"});
    EXPECT_EQ(r.status, 1) << "the failing SHOULD blocks with --fail-on-should";
    std::string json = without_durations(r.out);
    std::string root = project.root().string();
    // In the JSON the root's quotes appear escaped, so each '"' gets a backslash first; at += 2
    // steps past the inserted backslash and the quote. Example: my project's "shop" #1 becomes my
    // project's \"shop\" #1, and every copy of that is then replaced by <project> so the golden
    // file does not depend on the temporary directory.
    for (std::size_t at = 0; (at = root.find('"', at)) != std::string::npos; at += 2) root.insert(at, "\\");
    for (std::size_t at = 0; (at = json.find(root, at)) != std::string::npos;)
        json.replace(at, root.size(), "<project>");
    expect_golden(kind + ".json", json);
    expect_golden(kind + ".junit.xml", without_durations(read_text(project.root() / "report.xml")));

    // The break-fallback scenario makes the OTHERWISE fail too, so nothing excuses the failing
    // MUST.
    r = project.run({"run", "--color", "never"}, "break-fallback");
    EXPECT_EQ(r.status, 1) << "without its passing OTHERWISE the failing MUST blocks";
    EXPECT_THAT(r.out, HasSubstr("      ↳ ✗ OTHERWISE show an estimate\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(project.tmp_is_empty());
}

// A test tool killed by a signal never passes, whatever it printed.
void check_crash(const std::string& kind, const std::string& runner) {
    Project project(kind);
    const RunResult r = project.run({"run", "--color", "never"}, "crash");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Failed or errored results that match no clause (they fail the run):\n"));
    // The runner named in the message is the program run, so the pytest fixture reports python.
    EXPECT_THAT(r.err, HasSubstr("  errored (no clause identifier)\n      runner " + runner +
                                 " was killed by signal 9 (SIGKILL)"));
    EXPECT_TRUE(project.tmp_is_empty());
}

TEST(RunPytest, JunitThroughThePlaceholder) { check_tool_chain("pytest"); }
TEST(RunPytest, CrashingTool) { check_crash("pytest", "python"); }
TEST(RunNode, TapReporter) { check_tool_chain("node"); }
TEST(RunNode, CrashingTool) { check_crash("node", "node"); }
TEST(RunCargo, CargoTestOutput) { check_tool_chain("cargo"); }
TEST(RunQuarnJson, HarnessWritingQuarnJson) { check_tool_chain("json"); }

TEST(RunQuarnJson, ExitStatusRules) {
    Project project("json");
    struct Case {
        std::vector<std::string> args;
        std::string scenario;
        int status;
        std::string err;
    };
    const std::string unmatched = "Failed or errored results that match no clause (they fail the run):\n"
                                  "  failed  shop::checkout::must_pay\n"
                                  "      no such clause\n";
    // All cases reuse one project; wont-fails blocks only with --fail-on-should, and unmatched
    // results go to standard error whether or not --json is given.
    const Case cases[] = {
        {{"run"}, "", 0, ""},
        {{"run", "--fail-on-should"}, "", 1, ""},
        {{"run"}, "break-fallback", 1, ""},
        {{"run", "--fail-on-should"}, "wont-fails", 1, ""},
        {{"run"}, "wont-fails", 0, ""},
        {{"run"}, "unmatched", 1, unmatched},
        {{"run", "--json"}, "unmatched", 1, unmatched},
        {{"run"},
         "crash",
         1,
         "Failed or errored results that match no clause (they fail the run):\n"
         "  errored shop::cart\n"
         "      harness failed: harness: segmentation fault in the fixture loader\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = project.run(c.args, c.scenario);
        // The argument count tells apart cases that share a scenario.
        EXPECT_EQ(r.status, c.status) << c.scenario << " " << c.args.size();
        EXPECT_EQ(r.err, c.err) << c.scenario;
    }
    EXPECT_TRUE(project.tmp_is_empty());
}

TEST(RunQuarnJson, ConfigurationFoundFromASubdirectoryOrGivenByName) {
    Project project("json");
    const RunResult expected = project.run({"run", "--color", "never"});
    ASSERT_EQ(expected.status, 0);
    // Run from gen/shop inside the project, the output must match the run from the root.
    const RunResult from_sub = project.run({"run", "--color", "never"}, "", project.root() / "gen" / "shop");
    EXPECT_EQ(from_sub.status, 0);
    EXPECT_EQ(from_sub.out, expected.out);
    // --config comes before the subcommand and is resolved against the project root as the working
    // directory.
    const RunResult by_name = project.run({"--config", "quarn.toml", "run", "--color", "never"});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(by_name.out, expected.out);
}

TEST(RunQuarnJson, ColourOnlyWhenAsked) {
    Project project("json");
    // With colour forced, a passing MUST shows a green check followed by a dim label.
    EXPECT_THAT(project.run({"run", "--color", "always"}).out, HasSubstr("\x1b[32m✓\x1b[0m \x1b[2mMUST   add items"));
    // Standard output is a pipe here, so auto means no colour.
    EXPECT_EQ(project.run({"run"}).out, project.run({"run", "--color", "never"}).out);
}

TEST(Run, NoGeneratedTests) {
    Project project("json");
    // Removing gen/ leaves the project with no generated tests, which is not a failure.
    fs::remove_all(project.root() / "gen");
    RunResult r = project.run({"run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No generated tests found. Run `quarn generate` first.\n");

    r = project.run({"run", "--json", "--junit", "empty.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("{\n  \"specs\": [\n    {\n      \"name\": \"Shop\",\n"));
    EXPECT_THAT(r.out, HasSubstr("      \"results\": []\n"));
    // Nothing ran, so the total duration is exactly 0.0 and needs no masking.
    EXPECT_THAT(r.out, HasSubstr("\"total_duration_ms\": 0.0\n}\n"));
    EXPECT_EQ(read_text(project.root() / "empty.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
              "  <testsuite name=\"Shop\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000\">\n"
              "  </testsuite>\n</testsuites>\n");
}

TEST(Run, RunnerNotInstalled) {
    Project project("json");
    // The line is appended to the fixture's quarn.toml, so it joins the table that comes last
    // there; the error naming runner 'harness' shows that table configures the runner.
    std::ofstream(project.root() / "quarn.toml", std::ios::app) << "available_check = \"quarn-no-such-tool\"\n";
    const RunResult r = project.run({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: test runner 'harness' is not available — is the toolchain installed?\n");
}

// The runner is looked at while the specs load; a spec's error still comes
// first and alone, whatever is wrong with the runner.
TEST(Run, ASpecErrorIsReportedBeforeTheRunnersOwn) {
    // One fault names a check command that does not exist, the other an unknown preset; neither
    // may show once a spec fails to parse.
    for (const char* runner_fault : {"available_check = \"quarn-no-such-tool\"\n", "preset = \"cobol\"\n"}) {
        Project project("json");
        std::ofstream(project.root() / "quarn.toml", std::ios::app) << runner_fault;
        std::ofstream(project.root() / "specs" / "late.quarn.md") << "# Late\n\n## A\n\n- **MUST BY** answer\n";
        const RunResult r = project.run({"run"});
        EXPECT_EQ(r.status, 1) << runner_fault;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: spec parse errors:\n  ")) << runner_fault;
        EXPECT_THAT(r.err, HasSubstr("late.quarn.md:5: MUST BY requires a duration")) << runner_fault;
        EXPECT_THAT(r.err, Not(HasSubstr("runner"))) << runner_fault;
    }
}

TEST(Run, SpecsWithoutClausesBlockEveryFailure) {
    Project project("json");
    // The spec becomes prose only, so no harness result matches a clause and each failure or error
    // is listed as unmatched, blocking the run.
    std::ofstream(project.root() / "specs" / "shop.quarn.md", std::ios::trunc) << "# Shop\n\n## Cart\n\nProse only.\n";
    const RunResult r = project.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("  failed  shop::cart::must_compute_the_total\n"));
    EXPECT_THAT(r.err, HasSubstr("  errored shop::cart::may_suggest_items\n"));
}

TEST(Run, JunitWriteFailureIsAnErrorAfterTheReport) {
    Project project("json");
    // The directory does not exist, so writing fails, but the terminal report has already gone to
    // standard output.
    const RunResult r = project.run({"run", "--color", "never", "--junit", "missing/dir/report.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, StartsWith("\n quarn run\n"));
    EXPECT_EQ(r.err, "Error: failed to write missing/dir/report.xml: No such file or directory (os error 2)\n");

    const RunResult absolute = project.run({"run", "--color", "never", "--junit", "/nonexistent/x.xml"});
    EXPECT_EQ(absolute.status, 1);
    EXPECT_EQ(absolute.err, "Error: failed to write /nonexistent/x.xml: No such file or directory (os error 2)\n");
}

// /dev/stdout is written where it leads, a pipe too: after the JSON report
// on the same stream.
TEST(Run, JunitToStandardOutputFollowsTheReport) {
    Project project("json");
    const RunResult r = project.run({"run", "--json", "--junit", "/dev/stdout"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The report is split at the XML declaration: the JSON must come whole before it and the JUnit
    // document must end the stream.
    const std::size_t xml = r.out.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n");
    ASSERT_NE(xml, std::string::npos) << r.out;
    EXPECT_THAT(r.out.substr(0, xml), StartsWith("{\n  \"specs\": ["));
    EXPECT_THAT(r.out.substr(0, xml), EndsWith("}\n"));
    EXPECT_THAT(r.out, EndsWith("</testsuites>\n"));
}

}  // namespace
}  // namespace quarn::e2e
