#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/error.hpp"
#include "gen/source_tools.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using test_support::ScopedCwd;
using test_support::TempDir;

std::string read_error(std::string_view root, const std::string& path) {
    try {
        (void)run_read_source(root, path, std::nullopt, std::nullopt, 65536);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ReadSource, WindowsLinesAndReportsOnlyTheKeysThatApply) {
    TempDir tmp;
    tmp.write("abc.txt", "a\r\nb\nc");
    const std::string root = tmp.path().string();
    EXPECT_EQ(run_read_source(root, "abc.txt", std::nullopt, std::nullopt, 100).dump(),
              R"({"path":"abc.txt","content":"a\nb\nc\n","total_bytes":6})");
    EXPECT_EQ(run_read_source(root, "abc.txt", 2, std::nullopt, 100).dump(),
              R"({"path":"abc.txt","content":"b\nc\n","start_line":2,"end_line":3,"total_bytes":6})");
    EXPECT_EQ(run_read_source(root, "abc.txt", 0, 1000, 100).dump(),
              R"({"path":"abc.txt","content":"a\nb\nc\n","start_line":1,"end_line":3,"total_bytes":6})");
    tmp.write("empty.txt", "");
    EXPECT_EQ(run_read_source(root, "empty.txt", 7, 3, 100).dump(),
              R"({"path":"empty.txt","content":"","start_line":7,"end_line":7,"total_bytes":0})");
}

TEST(ReadSource, ByteCapPrefersWholeLinesAndNeverSplitsACharacter) {
    TempDir tmp;
    const std::string root = tmp.path().string();
    tmp.write("two.txt", "ab\ncd\n");
    EXPECT_EQ(run_read_source(root, "two.txt", std::nullopt, std::nullopt, 4).dump(),
              R"({"path":"two.txt","content":"ab\n","end_line":1,"truncated":true,"total_bytes":6})");
    tmp.write("long.txt", "0123456789\n");
    EXPECT_EQ(run_read_source(root, "long.txt", std::nullopt, std::nullopt, 5)["content"], "0123\n");
    EXPECT_EQ(run_read_source(root, "long.txt", std::nullopt, std::nullopt, 0)["content"], "\n");
    tmp.write("wide.txt", "\xC3\xA9\xC3\xA9\n");
    const auto wide = run_read_source(root, "wide.txt", std::nullopt, std::nullopt, 4);
    EXPECT_EQ(wide["content"], "\xC3\xA9\n");
    EXPECT_EQ(wide["truncated"], true);
}

TEST(ReadSource, EmptyRangesNameTheRequestedLines) {
    TempDir tmp;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "x\n";
    tmp.write("forty.txt", forty);
    const std::string root = tmp.path().string();
    try {
        (void)run_read_source(root, "forty.txt", 10, 5, 100);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "empty range: start_line Some(10) > end_line Some(5) (file has 40 lines)");
    }
    try {
        (void)run_read_source(root, "forty.txt", 100, std::nullopt, 100);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "empty range: start_line Some(100) > end_line None (file has 40 lines)");
    }
}

TEST(ReadSource, EveryPathStaysInsideTheProject) {
    TempDir tmp;
    tmp.write("project/src/a.rs", "fn a() {}\n");
    tmp.write("project-secrets/key", "secret\n");
    tmp.write("outside.txt", "secret\n");
    std::filesystem::create_symlink(tmp.path() / "outside.txt", tmp.path() / "project" / "link.txt");
    const std::string root = (tmp.path() / "project").string();

    for (const std::string& path : {std::string("../outside.txt"), (tmp.path() / "outside.txt").string(),
                                   std::string("link.txt"), std::string("../project-secrets/key")}) {
        EXPECT_EQ(read_error(root, path), "path '" + path + "' is outside the project root");
    }
    EXPECT_TRUE(read_error(root, "nope.rs").starts_with("cannot resolve path 'nope.rs': "));
    EXPECT_TRUE(read_error(root, "src").starts_with("failed to read 'src': "));
    // A FIFO is refused at once instead of blocking the agent on a read.
    ASSERT_EQ(::mkfifo((tmp.path() / "project" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_error(root, "pipe"), "failed to read 'pipe': not a regular file");
    std::string nul = "src/a.rs";
    nul += '\0';
    nul += "../../outside.txt";
    EXPECT_NE(read_error(root, nul), "(no error)");
    // A root that cannot be resolved refuses every read.
    EXPECT_EQ(read_error((tmp.path() / "missing").string(), "../outside.txt"),
              "path '../outside.txt' is outside the project root");
    // An empty root is the working directory.
    ScopedCwd cwd(tmp.path() / "project");
    EXPECT_EQ(run_read_source("", "src/a.rs", std::nullopt, std::nullopt, 100)["content"], "fn a() {}\n");
    EXPECT_EQ(read_error("", "../outside.txt"), "path '../outside.txt' is outside the project root");
}

TEST(GlobMatches, FourRules) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"**/*.rs", "lib.rs", true},       {"**/*.rs", "src/a/b.rs", true},   {"**/*.rs", "src/a.py", false},
        {"*.rs", "lib.rs", true},          {"*.rs", "src/lib.rs", false},     {"src/**/*.rs", "src/x.rs", true},
        {"src/**/*.rs", "src/a/b.rs", true}, {"src/**/*.rs", "tests/x.rs", false}, {"src/**", "src/deep/x.txt", true},
        {"**/test.rs", "src/mytest.rs", true}, {"Makefile", "Makefile", true}, {"Makefile", "sub/Makefile", false},
        {"", "anything", false},           {"**/", "x/y", true},              {"src/?.rs", "src/a.rs", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

std::vector<std::string> listed(const nlohmann::ordered_json& result) {
    std::vector<std::string> files = result["files"].get<std::vector<std::string>>();
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ListSourceFiles, SkipsHiddenAndBuildDirectoriesAndLinksThatLeave) {
    TempDir tmp;
    for (const char* f : {"p/lib.rs", "p/src/a/b.rs", "p/.git/x.rs", "p/target/x.rs", "p/node_modules/m/x.rs",
                          "p/__pycache__/x.rs", "p/.hidden.rs", "p/.cfg/x.rs", "outside/secret.rs"}) {
        tmp.write(f, "");
    }
    std::filesystem::create_directory_symlink(tmp.path() / "outside", tmp.path() / "p" / "escape");
    std::filesystem::create_directory_symlink(tmp.path() / "p" / "src", tmp.path() / "p" / "src" / "a" / "loop");
    const std::string root = (tmp.path() / "p").string();
    const auto result = run_list_source_files(root, "**/*.rs");
    EXPECT_EQ(listed(result), (std::vector<std::string>{"lib.rs", "src/a/b.rs"}));
    EXPECT_EQ(result["count"], 2);
    EXPECT_EQ(std::string(result.begin().key()), "pattern");
    EXPECT_EQ(run_list_source_files(root, "").dump(), R"({"pattern":"","files":[],"count":0})");
    EXPECT_EQ(run_list_source_files((tmp.path() / "none").string(), "**/*.rs")["count"], 0);
}

}  // namespace
}  // namespace quarn::gen
