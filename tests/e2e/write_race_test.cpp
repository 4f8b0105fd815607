// generate and extract while another process swaps a directory the agents
// write into for a link to an outside directory and back
// (renameat2 RENAME_EXCHANGE): nothing may be written outside the project.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"
#include "model_script.hpp"
#include "support/fake_model_server.hpp"
#include "support/rename_swapper.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::RenameSwapper;
using testing::FakeModelServer;
using ::testing::HasSubstr;
using testing::ScriptStep;

// Counts regular files at any depth; directory symlinks are not followed by default, so the
// gen/swap or quarn/swap link itself is never entered.
std::size_t count_files(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

TEST(WriteRace, GenerateWritesNoTestOutsideTheProject) {
    FakeModelServer server;
    TempDir project;
    TempDir outside;
    project.write("quarn.toml",
                  "[project]\nname = \"shop\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[generator]\n"
                  "model = \"fake-model\"\n\n[generator.anthropic]\napi_key_env = \"QUARN_E2E_MODEL_KEY\"\n"
                  "base_url = \"" +
                      server.base_url() + "\"\n\n[runner.python]\ntest_dir = \"gen/\"\n");
    project.write("quarn/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** hold items\n");
    // gen/shop is the real directory the agent writes into, since every clause id starts with
    // "shop"; gen/swap links to the outside directory, and the swapper exchanges these two names
    // while quarn runs.
    fs::create_directories(project.path() / "gen" / "shop");
    fs::create_directory_symlink(outside.path(), project.path() / "gen" / "swap");
    // Four turns of 150 tests each, in 50 files of the racing directory.
    for (int turn = 0; turn < 4; ++turn) {
        json batch = json::array();
        for (int i = 0; i < 150; ++i) {
            const std::string n = std::to_string(turn * 150 + i);
            // i % 50 spreads each turn's 150 tests over sections s0 to s49, and n keeps ids unique
            // across turns: turn 2, i 7 gives "shop::s7::must_307" with test_307.
            batch.push_back({{"clause_id", "shop::s" + std::to_string(i % 50) + "::must_" + n},
                             {"code", "def test_" + n + "():\n    pass\n"}});
        }
        server.push(tool("write_tests_batch", {{"tests", batch}}));
    }
    // A plain text reply after the four tool turns ends the agent's conversation.
    server.push(ScriptStep::text("done"));

    // The swapper starts before quarn and runs for at most 60 seconds, so the exchanges overlap
    // every write of the run.
    RenameSwapper swapper(project.path() / "gen" / "shop", project.path() / "gen" / "swap", std::chrono::seconds(60));
    RunOptions options;
    options.cwd = project.path();
    options.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}};
    const RunResult r = run_quarn({"generate"}, options);
    // `stop` returns how many exchanges happened; swaps > 0 shows the race really took place
    // during the run.
    const long swaps = swapper.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(swaps, 0);
    // Any file in the outside directory would mean a write went through the link while it stood at
    // the racing path.
    EXPECT_EQ(count_files(outside.path()), 0u) << r.err;
    // More than one file inside shows the writes were not simply all refused.
    EXPECT_GT(count_files(project.path() / "gen"), 1u) << "tests were written inside";
}

TEST(WriteRace, ExtractWritesNoDraftOutsideTheProject) {
    FakeModelServer server;
    TempDir project;
    TempDir outside;
    project.write("src/lib.rs", "// code\n");
    project.write("quarn.toml", "[project]\nname = \"demo\"\n[context]\nsearch_paths = [\"src\"]\n"
                                "[generator]\nmodel = \"test-model\"\n[generator.anthropic]\nbase_url = \"" +
                                    server.base_url() + "\"\n");
    fs::create_directories(project.path() / "quarn" / "shop");
    // Same layout for extract: spec drafts target shop/dN.quarn.md under the quarn directory, and
    // quarn/swap links outside.
    fs::create_directory_symlink(outside.path(), project.path() / "quarn" / "swap");
    for (int turn = 0; turn < 4; ++turn) {
        std::vector<json> writes;
        // 100 drafts per turn over four turns gives d0 to d399, each in its own file.
        for (int i = 0; i < 100; ++i) {
            const std::string n = std::to_string(turn * 100 + i);
            writes.push_back(json::array({"write_spec",
                                          {{"target_path", "shop/d" + n + ".quarn.md"},
                                           {"content", "# D" + n + "\n\n## Part\n\n- **MUST** work\n"}}}));
        }
        server.push(tools(writes));
    }
    server.push(ScriptStep::text("All groups drafted.", 50, 10));

    RenameSwapper swapper(project.path() / "quarn" / "shop", project.path() / "quarn" / "swap",
                          std::chrono::seconds(60));
    RunOptions options;
    options.cwd = project.path();
    options.env = {{"ANTHROPIC_API_KEY", "test-key"}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}};
    const RunResult r = run_quarn({"extract", "--force"}, options);
    const long swaps = swapper.stop();
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(count_files(outside.path()), 0u) << r.err;
    EXPECT_GT(count_files(project.path() / "quarn"), 1u) << r.err;
}

}  // namespace
}  // namespace quarn::e2e
