/*
 * Checks the config module's path rules. It covers how the project root comes from a config path,
 * which runner and test directory are chosen by default, how spec roots are joined to the root
 * with all parse errors gathered into one report, and that load_config keeps the path exactly as
 * typed. Configs are built in memory through config_with_runners, or written into a TempDir, and
 * no test depends on another.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/project.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using quarn::test_support::TempDir;

// Each pair becomes one runner entry with only test_dir set; a nullopt leaves test_dir unset, so
// default_test_dir has to fall back.
config::Config config_with_runners(std::vector<std::pair<std::string, std::optional<fs::path>>> runners) {
    config::Config c;
    for (auto& [name, dir] : runners) c.runner[name].test_dir = dir;
    return c;
}

TEST(ProjectRoot, IsTheDirectoryPartOfTheConfigPath) {
    // The root is the path's parent as written. A bare file name gives an empty path, not ".",
    // while "" and "/" both give "."; "a/b/quarn.toml" gives "a/b" and stays relative.
    const std::pair<fs::path, fs::path> cases[] = {
        {"quarn.toml", ""},    {"", "."}, {"/", "."}, {"/p/quarn.toml", "/p"}, {"a/b/quarn.toml", "a/b"},
        {"./quarn.toml", "."},
    };
    for (const auto& [path, root] : cases) EXPECT_EQ(config::project_root(path), root) << path;
    // A bare file name keeps joined paths relative; absolute ones replace the root.
    EXPECT_EQ(config::project_root("quarn.toml") / "quarn/", fs::path("quarn/"));
    // std::filesystem's operator/ replaces the left side when the right side is absolute, so "/p"
    // / "/abs" is "/abs".
    EXPECT_EQ(config::project_root("/p/quarn.toml") / "/abs", fs::path("/abs"));
}

TEST(RunnerChoice, FirstRunnerNameAndDefaultTestDirectory) {
    // With no runners, the name falls back to "rust" and the test directory to
    // root/quarn/quarn-gen, here /p/quarn/quarn-gen.
    EXPECT_EQ(config::first_runner_name(config::Config{}), "rust");
    EXPECT_EQ(config::default_test_dir({"/p/quarn.toml", config::Config{}}), fs::path("/p/quarn/quarn-gen"));

    const auto one = config_with_runners({{"py", fs::path("tests/gen")}});
    EXPECT_EQ(config::first_runner_name(one), "py");
    // A relative test_dir is joined to the root, so "/p" / "tests/gen" gives "/p/tests/gen". With
    // a bare config name the root is empty and the result stays "tests/gen".
    EXPECT_EQ(config::default_test_dir({"/p/quarn.toml", one}), fs::path("/p/tests/gen"));
    EXPECT_EQ(config::default_test_dir({"quarn.toml", one}), fs::path("tests/gen"));

    const auto without_dir = config_with_runners({{"py", std::nullopt}});
    // A runner without a test_dir gets the same default as having no runner at all.
    EXPECT_EQ(config::default_test_dir({"/p/quarn.toml", without_dir}), fs::path("/p/quarn/quarn-gen"));

    const auto absolute = config_with_runners({{"py", fs::path("/elsewhere")}});
    EXPECT_EQ(config::default_test_dir({"/p/quarn.toml", absolute}), fs::path("/elsewhere"));
}

// One root is relative and one absolute. Both broken specs must appear in one Error, each with its
// path and the line of the bad clause (5), b's before a's.
TEST(LoadSpecs, JoinsRootsToTheProjectRootAndReportsEveryError) {
    TempDir dir;
    dir.write("specs/ok.quarn.md", "# Ok\n\n## S\n\n- **MUST** work\n");
    dir.write("specs/a.quarn.md", "# A\n\n## S\n\n- **MUST BY** be quick\n");
    dir.write("more/b.quarn.md", "# B\n\n## S\n\n- **PENDING** x\n");
    config::Config config;
    config.specs.roots = {"specs", dir.path() / "more"};
    const fs::path config_path = dir.path() / "quarn.toml";
    try {
        (void)config::load_specs({config_path, config});
        // Reached only if load_specs returned instead of throwing.
        FAIL() << "loaded";
    } catch (const Error& e) {
        const std::string a = (dir.path() / "specs/a.quarn.md").string();
        const std::string b = (dir.path() / "more/b.quarn.md").string();
        EXPECT_EQ(std::string(e.what()),
                  "spec parse errors:\n"
                  "  " +
                      b +
                      ":5: PENDING must be followed by an obligation keyword (MUST, SHOULD, MAY, etc.)\n"
                      "  " +
                      a + ":5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)");
    }

    // Once the broken files are gone, the same config loads. The remaining spec's source path
    // shows that "specs" was joined to the config's directory.
    fs::remove(dir.path() / "specs/a.quarn.md");
    fs::remove(dir.path() / "more/b.quarn.md");
    const spec::SpecGraph graph = config::load_specs({config_path, config});
    ASSERT_EQ(graph.specs.size(), 1u);
    EXPECT_EQ(graph.specs[0].source_path, dir.path() / "specs/ok.quarn.md");
}

TEST(LoadConfig, KeepsTheGivenPathAsTyped) {
    TempDir dir;
    dir.write("sub/q.toml", "[project]\nname = \"x\"\n[generator]\n");
    const fs::path old = fs::current_path();
    // The relative config path resolves against the working directory, so it is moved into the
    // TempDir and restored before any expectation runs.
    fs::current_path(dir.path());
    const config::LoadedConfig loaded = config::load_config(fs::path("sub/../sub/q.toml"));
    fs::current_path(old);
    EXPECT_EQ(loaded.config_path, fs::path("sub/../sub/q.toml"));
    EXPECT_EQ(loaded.config.project.name, "x");
    // Nothing is normalised: "sub/../sub/q.toml" keeps its ".." in both the path and the root.
    EXPECT_EQ(loaded.project_root, fs::path("sub/../sub"));
}

}  // namespace
