// `quarn check` run as a user would: configuration discovery and --config,
// spec validation, the summary line, exit statuses and streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;

// The fixture projects are copied into each TempDir; the base comes from a compile-time macro.
const fs::path kData = fs::path(QUARN_TEST_DATA_DIR) / "check";
// Pending clauses appear in parentheses only when there are some; compare the summaries used later
// that have none.
const std::string kValidSummary = "All specs valid: 2 files, 5 clauses (1 pending)\n";

// Every outcome of check is on stderr, so stdout must stay empty; `what` names the call that
// failed.
void expect_result(const RunResult& r, int status, const std::string& err, const std::string& what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, err) << what;
}

TEST(Check, ValidProjectPrintsTheSummaryOnStandardError) {
    TempDir project;
    project.copy_from(kData / "valid");
    expect_result(project.run({"check"}), 0, kValidSummary, "from the project root");
}

TEST(Check, FindsTheConfigurationFromSubdirectories) {
    TempDir project;
    project.copy_from(kData / "valid");
    fs::create_directories(project.path() / "src" / "deep");
    // Discovery walks up from the working directory, so from two different depths it reaches the
    // root's quarn.toml and the same summary.
    for (const fs::path sub : {"quarn/billing", "src/deep"}) {
        expect_result(run_quarn({"check"}, {project.path() / sub, {}}), 0, kValidSummary, sub.string());
    }
}

TEST(Check, ConfigOptionFormsAndTheProjectRootTheyGive) {
    TempDir project;
    project.copy_from(kData / "valid");
    // The spec root "../quarn/billing" is taken relative to conf/, the file's own directory, so
    // only billing's 1 file and 2 clauses count.
    project.write("conf/other.toml", "[project]\nname = \"x\"\n[specs]\nroots = [\"../quarn/billing\"]\n[generator]\n");
    const std::string billing_only = "All specs valid: 1 files, 2 clauses\n";

    expect_result(project.run({"--config", "quarn.toml", "check"}), 0, kValidSummary, "bare file name");
    // The --config=value form is accepted after the subcommand too.
    expect_result(project.run({"check", "--config=conf/other.toml"}), 0, billing_only, "relative path");
    expect_result(run_quarn({"--config", (project.path() / "conf/other.toml").string(), "check"},
                            {project.path() / "quarn", {}}),
                  0, billing_only, "absolute path from elsewhere");
    // A relative --config resolves against the working directory: "../quarn.toml" from quarn/ is
    // the root file.
    expect_result(run_quarn({"--config", "../quarn.toml", "check"}, {project.path() / "quarn", {}}), 0, kValidSummary,
                  "parent-relative path");
}

TEST(Check, SpecRootsWithoutSpecsAreValid) {
    TempDir project;
    // A root that does not exist and one that is empty are both valid, giving 0 files and 0
    // clauses.
    project.write("quarn.toml", "[project]\nname = \"x\"\n[specs]\nroots = [\"nowhere\", \"empty\"]\n[generator]\n");
    fs::create_directories(project.path() / "empty");
    expect_result(project.run({"check"}), 0, "All specs valid: 0 files, 0 clauses\n", "no spec files");
}

TEST(Check, PendingClauseWithAFallbackCountsOnce) {
    TempDir project;
    project.write("quarn.toml", "[project]\nname = \"x\"\n[generator]\n");
    // The OTHERWISE fallback is nested under its clause and is not a clause of its own: 1 clause,
    // 1 pending.
    project.write("quarn/p.quarn.md", "# P\n\n## S\n\n- **PENDING MUST** do it\n  - **PENDING OTHERWISE** do less\n");
    expect_result(project.run({"check"}), 0, "All specs valid: 1 files, 1 clauses (1 pending)\n", "pending");
}

TEST(Check, ASpecSavedWithAByteOrderMarkKeepsItsRequires) {
    TempDir project;
    project.write("quarn.toml", "[project]\nname = \"x\"\n[generator]\n");
    project.write("quarn/a.quarn.md",
                  "\xEF\xBB\xBF# A\r\nrequires: [gone](gone.quarn.md)\r\n\r\n## S\r\n\r\n- **MUST** a\r\n");
    expect_result(project.run({"--config", "quarn.toml", "check"}), 1,
                  "spec parse errors:\n  quarn/a.quarn.md:0: unresolved cross-reference: 'gone.quarn.md' "
                  "(resolved to 'quarn/gone.quarn.md')\n",
                  "missing target");
}

// Spec errors are printed as a list under one heading with no "Error: " prefix. With a relative
// --config, the paths stay relative as in expected_stderr.
TEST(Check, SpecErrorsAreListedTogetherWithoutTheErrorPrefix) {
    TempDir project;
    project.copy_from(kData / "broken_specs");
    const std::string expected = read_text(kData / "broken_specs" / "expected_stderr");
    expect_result(project.run({"--config", "quarn.toml", "check"}), 1, expected, "relative spec paths");

    // Found by discovery, the spec paths are absolute.
    const RunResult r = project.run({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Discovery yields absolute spec paths, so each reported path is the project directory plus a
    // slash.
    const std::string root = project.path().string() + "/";
    EXPECT_EQ(r.err, "spec parse errors:\n"
                     "  " +
                         root +
                         "quarn/a.quarn.md:5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)\n"
                         "  " +
                         root +
                         "quarn/b.quarn.md:6: PENDING must be followed by an obligation keyword "
                         "(MUST, SHOULD, MAY, etc.)\n");
}

// A TOML error is shown with line and column, the source line, and a caret under the bad value,
// followed by a blank line.
TEST(Check, BrokenConfigurationShowsLineColumnAndCaret) {
    TempDir project;
    project.copy_from(kData / "broken_config");
    const std::string expected = read_text(kData / "broken_config" / "expected_stderr");
    expect_result(project.run({"--config", "quarn.toml", "check"}), 1, expected, "--config quarn.toml");

    const std::string absolute = project.path().string() + "/quarn.toml";
    // The caret spans the two characters of "-1", starting at column 13.
    expect_result(project.run({"check"}), 1,
                  "Error: failed to parse " + absolute +
                      ": TOML parse error at line 7, column 13\n  |\n7 | max_files = -1\n  |             ^^\n"
                      "invalid value: integer `-1`, expected usize\n\n",
                  "discovered");
}

TEST(Check, EmptyConfigurationMissesTheProjectTable) {
    TempDir project;
    project.write("quarn.toml", "");
    expect_result(project.run({"--config", "quarn.toml", "check"}), 1,
                  "Error: failed to parse quarn.toml: TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\n"
                  "missing field `project`\n\n",
                  "empty file");
}

TEST(Check, TheNearestConfigurationWinsEvenWhenBroken) {
    TempDir project;
    project.copy_from(kData / "valid");
    project.write("nested/quarn.toml", "[project]\nname = 1\n[generator]\n");
    // Discovery stops at the nearest quarn.toml and reports its error instead of moving on to the
    // valid one above it.
    const RunResult r = run_quarn({"check"}, {project.path() / "nested", {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: failed to parse " + (project.path() / "nested/quarn.toml").string() +
                         ": TOML parse error at line 2, column 8\n  |\n2 | name = 1\n  |        ^\n"
                         "invalid type: integer `1`, expected a string\n\n");

    // A directory of that name is passed over.
    fs::remove(project.path() / "nested/quarn.toml");
    // A directory named quarn.toml is not a config, so the search passes it and finds the root's
    // file.
    fs::create_directories(project.path() / "nested/quarn.toml");
    expect_result(run_quarn({"check"}, {project.path() / "nested", {}}), 0, kValidSummary,
                  "directory named quarn.toml");
}

TEST(Check, UnreadableConfigurations) {
    TempDir project;
    expect_result(project.run({"--config", "missing.toml", "check"}), 1,
                  "Error: failed to read missing.toml: No such file or directory (os error 2)\n", "missing");
    // A lone \xe9 byte is not valid UTF-8, so the failure is in reading, before TOML parsing, with
    // its own message.
    project.write("quarn.toml", "[project]\nname = \"caf\xe9\"\n[generator]\n");
    expect_result(project.run({"check"}), 1,
                  "Error: failed to read " + project.path().string() +
                      "/quarn.toml: stream did not contain valid UTF-8\n",
                  "not UTF-8");
}

TEST(Check, NoConfigurationAnywhere) {
    TempDir project;
    // Walks up to the filesystem root, where parent_path equals the path itself, and skips the
    // test if any ancestor would be found by discovery.
    for (fs::path p = project.path();; p = p.parent_path()) {
        if (fs::exists(p / "quarn.toml")) GTEST_SKIP() << "an ancestor holds " << (p / "quarn.toml");
        if (p == p.parent_path()) break;
    }
    expect_result(project.run({"check"}), 1, "Error: could not find quarn.toml in any parent directory\n",
                  "nothing found");
}

}  // namespace
}  // namespace quarn::e2e
