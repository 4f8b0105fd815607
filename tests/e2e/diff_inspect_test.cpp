// `quarn diff` and `quarn inspect` on a hand-written project: specs, a
// manifest and generated test files.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// QUARN_TEST_DATA_DIR is supplied to the build and holds both the fixture projects and the golden
// outputs.
const fs::path kData = QUARN_TEST_DATA_DIR;

// Each test gets a fresh copy of the projects/diff fixture, so the files a test edits or removes
// never leak into another test.
class DiffProject : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { dir.copy_from(kData / "projects/diff"); }
};

TEST_F(DiffProject, ListsStaleClausesWithTheirReasons) {
    const RunResult r = dir.run({"diff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Standard output must match the golden file byte for byte.
    EXPECT_EQ(r.out, read_text(kData / "golden/diff_stale.txt"));
}

TEST_F(DiffProject, WithoutAManifestEveryClauseIsNew) {
    // Without tests/gen/manifest.toml the output must match the golden file for the no-manifest
    // case.
    fs::remove(dir.path() / "tests/gen/manifest.toml");
    const RunResult r = dir.run({"diff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, read_text(kData / "golden/diff_no_manifest.txt"));
}

TEST_F(DiffProject, AnUnreadableManifestCountsAsNone) {
    // Unparseable TOML is handled like a missing manifest: the same golden output and nothing on
    // standard error.
    dir.write("tests/gen/manifest.toml", "[broken\n");
    const RunResult r = dir.run({"diff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_text(kData / "golden/diff_no_manifest.txt"));
    EXPECT_EQ(dir.read("tests/gen/manifest.toml"), "[broken\n");  // diff changes nothing
}

TEST_F(DiffProject, UpToDate) {
    // An empty manifest and a spec tree holding only a PENDING clause must count as up to date, so
    // a pending clause needs no generated test.
    dir.write("tests/gen/manifest.toml", "");
    fs::remove_all(dir.path() / "quarn");
    dir.write("quarn/empty.quarn.md", "# Empty\n\n## Nothing\n\n- **PENDING MUST** come later\n");
    const RunResult r = dir.run({"diff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "All generated tests are up to date.\n");
}

TEST_F(DiffProject, SpecErrorsEndTheCommand) {
    // `MUST BY` without a duration is a spec parse error, and diff then stops with status 1 before
    // printing anything.
    dir.write("quarn/bad.quarn.md", "# Bad\n\n## S\n\n- **MUST BY** be quick\n");
    const RunResult r = dir.run({"diff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: spec parse errors:\n  "));
}

TEST_F(DiffProject, InspectShowsTheClauseAndItsTest) {
    const RunResult r = dir.run({"inspect", "auth::login::must_reject_a_bad_password"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The _test.rs candidate comes before the plain .rs one.
    EXPECT_EQ(r.out, "// Clause: MUST reject a bad password\n\n"
                     "def test_auth__login__must_reject_a_bad_password():\n    assert True\n\n");
}

TEST_F(DiffProject, InspectShowsTheGivenCondition) {
    const RunResult r = dir.run({"inspect", "auth::login::lockout::should_warn_the_user"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "// Clause: SHOULD warn the user\n//   GIVEN: three failed attempts\n\n"
                     "test(\"warns\", () => {});\n\n");
}

TEST_F(DiffProject, InspectLooseMatchNamesTheClauseButLooksUpTheTypedPath) {
    // The loose, mixed-case match finds the clause, so its header is printed. The test file is
    // then looked up under the path exactly as typed, which fails with status 1 after the header
    // has gone to standard output.
    const RunResult r = dir.run({"inspect", "Login::Must_Reject"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "// Clause: MUST reject a bad password\n\n");
    // Without `--config`, the "Looked in" path is absolute.
    EXPECT_EQ(r.err, "Error: no generated test found for clause 'Login::Must_Reject'\nLooked in: " +
                         (dir.path() / "tests/gen").string() + "\n");

    // In lower case, the same partial path does find a generated file.
    const RunResult lower = dir.run({"inspect", "login::must_reject"});
    EXPECT_EQ(lower.status, 0);
    EXPECT_EQ(lower.out, "// Clause: MUST reject a bad password\n\npackage login\n\n");
}

TEST_F(DiffProject, InspectWithoutAClausePrintsTheFileAlone) {
    // `orphan` names a test file with no matching clause, so only the file's contents are printed.
    const RunResult r = dir.run({"inspect", "orphan"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "def test_orphan():\n    pass\n\n");
}

TEST_F(DiffProject, InspectStopsAtADirectoryWithTheReadError) {
    // A directory named like a candidate test file stops the lookup with the operating system's
    // read error, instead of being skipped.
    fs::create_directories(dir.path() / "tests/gen/orphan.rs");
    const RunResult r = dir.run({"inspect", "orphan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Is a directory (os error 21)\n");
}

TEST_F(DiffProject, InspectRejectsAFileThatIsNotUtf8) {
    // The byte 0xff cannot occur in UTF-8, so reading the file fails.
    dir.write("tests/gen/orphan_test.rs", "caf\xff\n");
    const RunResult r = dir.run({"inspect", "orphan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: stream did not contain valid UTF-8\n");
}

TEST_F(DiffProject, InspectIgnoresSpecErrors) {
    dir.write("quarn/bad.quarn.md", "# Bad\n\n## S\n\n- **MUST BY** be quick\n");
    // Spec parse errors do not stop inspect here: the test file is still printed, only without the
    // clause header.
    const RunResult r = dir.run({"--config", "quarn.toml", "inspect", "auth::login::lockout::should_warn_the_user"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "test(\"warns\", () => {});\n\n");  // no header: the specs did not load
}

TEST_F(DiffProject, InspectNotFoundWithARelativeConfig) {
    const RunResult r = dir.run({"--config", "quarn.toml", "inspect", "nope"});
    EXPECT_EQ(r.status, 1);
    // With a relative `--config`, the "Looked in" path stays relative, unlike the absolute path
    // used above.
    EXPECT_EQ(r.err, "Error: no generated test found for clause 'nope'\nLooked in: tests/gen\n");
}

}  // namespace
}  // namespace quarn::e2e
