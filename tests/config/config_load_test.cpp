/*
 * Tests Config::load, which reads and parses the file at a given path. Also tests
 * Config::discover, which walks up from the working directory to the nearest quarn.toml and
 * returns its absolute path together with the parsed config. Each test works in a fresh scratch
 * directory and changes into it where relative paths matter. Failures are compared by their exact
 * message text through error_of.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/error.hpp"
#include "config/config.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::config::Config;
using quarn::test_support::error_of;
using quarn::test_support::TempDir;

// A valid config that sets only the project name.
const std::string kValid = "[project]\nname = \"demo\"\n\n[generator]\n";

// Creates parent directories first so nested paths such as sub/quarn.toml need one call; binary
// mode writes the bytes, invalid UTF-8 included, as given.
void write(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs in another working directory and comes back.
using InDirectory = quarn::test_support::ScopedCwd;

TEST(ConfigLoad, ReadsTheFileAtThePathGiven) {
    TempDir dir;
    write(dir.path() / "q.toml", kValid);
    EXPECT_EQ(Config::load(dir.path() / "q.toml").project.name, "demo");
}

// Messages quote the path exactly as passed, not made absolute, and end with the OS message and
// error number. Invalid UTF-8 counts as a read failure, not a parse failure.
TEST(ConfigLoad, ReadFailuresNameThePathAsGivenAndTheOsError) {
    TempDir dir;
    InDirectory in(dir.path());
    EXPECT_EQ(error_of([] { (void)Config::load("missing/quarn.toml"); }),
              "failed to read missing/quarn.toml: No such file or directory (os error 2)");
    fs::create_directory("adir");
    EXPECT_EQ(error_of([] { (void)Config::load("adir"); }), "failed to read adir: Is a directory (os error 21)");
    write("bad.toml", "[project]\nname = \"\xff\"\n");
    EXPECT_EQ(error_of([] { (void)Config::load("bad.toml"); }),
              "failed to read bad.toml: stream did not contain valid UTF-8");
}

// An empty file reads fine but fails to parse; the message embeds the rendered TOML error with its
// source excerpt and caret.
TEST(ConfigLoad, ParseFailuresCarryTheReadingErrorText) {
    TempDir dir;
    InDirectory in(dir.path());
    write("quarn.toml", "");
    EXPECT_EQ(error_of([] { (void)Config::load("./quarn.toml"); }),
              "failed to parse ./quarn.toml: TOML parse error at line 1, column 1\n"
              "  |\n"
              "1 | \n"
              "  | ^\n"
              "missing field `project`\n");
}

TEST(ConfigDiscover, FindsTheNearestFileUpwardsAsAnAbsolutePath) {
    TempDir dir;
    // canonical resolves links in the scratch path, so it can be compared exactly with the
    // absolute path discover returns.
    const fs::path root = fs::canonical(dir.path());
    write(root / "quarn.toml", kValid);
    fs::create_directories(root / "a" / "b");
    InDirectory in(root / "a" / "b");
    const auto [path, config] = Config::discover();
    EXPECT_EQ(path, root / "quarn.toml");
    EXPECT_EQ(config.project.name, "demo");
}

TEST(ConfigDiscover, TheNearestFileWinsEvenWhenItIsBroken) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write(root / "quarn.toml", kValid);
    write(root / "sub" / "quarn.toml", "[project\n");
    InDirectory in(root / "sub");
    // The search stops at sub/quarn.toml and reports its parse error instead of falling back to
    // the valid file above.
    const std::string error = error_of([] { (void)Config::discover(); });
    EXPECT_EQ(error.rfind("failed to parse " + (root / "sub" / "quarn.toml").string() + ": TOML parse error", 0), 0u)
        << error;
}

// A directory named quarn.toml and a link to nothing are passed over on the way up. A link to a
// real file counts, and the link's path, not its target, is returned.
TEST(ConfigDiscover, PassesOverDirectoriesAndDanglingLinksButFollowsFileLinks) {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    write(root / "quarn.toml", kValid);
    fs::create_directories(root / "d" / "quarn.toml");
    fs::create_directories(root / "broken");
    fs::create_symlink(root / "nowhere", root / "broken" / "quarn.toml");
    write(root / "real" / "config.toml", "[project]\nname = \"linked\"\n[generator]\n");
    fs::create_symlink(root / "real" / "config.toml", root / "real" / "quarn.toml");
    {
        InDirectory in(root / "d");
        EXPECT_EQ(Config::discover().first, root / "quarn.toml");
    }
    {
        InDirectory in(root / "broken");
        EXPECT_EQ(Config::discover().first, root / "quarn.toml");
    }
    {
        InDirectory in(root / "real");
        const auto [path, config] = Config::discover();
        EXPECT_EQ(path, root / "real" / "quarn.toml");
        EXPECT_EQ(config.project.name, "linked");
    }
}

TEST(ConfigDiscover, FailsWhenNoDirectoryUpToTheRootHasOne) {
    // Only meaningful where no ancestor of the scratch area holds a quarn.toml.
    TempDir dir;
    // Checks every ancestor up to the filesystem root, the one path that is its own parent.
    for (fs::path p = fs::canonical(dir.path());; p = p.parent_path()) {
        if (fs::exists(p / "quarn.toml")) GTEST_SKIP() << "an ancestor holds " << (p / "quarn.toml");
        if (p == p.parent_path()) break;
    }
    InDirectory in(dir.path());
    EXPECT_EQ(error_of([] { (void)Config::discover(); }), "could not find quarn.toml in any parent directory");
}

TEST(ConfigDiscover, ARemovedWorkingDirectoryGivesTheOsErrorAlone) {
    TempDir dir;
    fs::create_directory(dir.path() / "gone");
    InDirectory in(dir.path() / "gone");
    // Removing the directory while it is still the working directory makes finding the current
    // path fail, and that OS error comes back without the search message.
    fs::remove(dir.path() / "gone");
    EXPECT_EQ(error_of([] { (void)Config::discover(); }), "No such file or directory (os error 2)");
}

}  // namespace
