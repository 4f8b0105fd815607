/*
 * Tests collect_generated_tests and resolve_runner. The first walks a directory of generated test
 * files and turns each accepted file into a GeneratedTest: a clause id taken from its path, its
 * language, its relative path and, unless the content is left on disk, that content. The second
 * picks a runner from the configuration and joins its test directory to the project root. The
 * collection tests cover how ids are formed, which files are accepted, link loops, and the order
 * and content of many files. Each test writes its files into a fresh TempDir.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "run/command_runner.hpp"
#include "run/runner_selection.hpp"
#include "support/temp_dir.hpp"

namespace quarn::run {
namespace {

using quarn::test_support::read_text;
using quarn::test_support::TempDir;

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

// Ids in the order collect_generated_tests returned the tests.
std::vector<std::string> ids_of(const std::vector<GeneratedTest>& tests) {
    std::vector<std::string> ids;
    for (const auto& t : tests) ids.push_back(t.clause_id);
    return ids;
}

TEST(CollectGeneratedTests, ClauseIdFromThePath) {
    struct Case {
        const char* path;
        const char* id;
    };
    // The extension is dropped, a trailing _test is removed, and both / and __ become ::. In a___b
    // the first two underscores form the separator and the third stays; x.test keeps .test because
    // only the extension and a _test suffix are removed; _test alone leaves an empty id.
    const Case cases[] = {
        {"a/b_test.rs", "a::b"},
        {"a__b_test.rs", "a::b"},
        {"a/b/c.py", "a::b::c"},
        {"x.test.ts", "x.test"},
        {"foo_test.rs", "foo"},
        {"_test.rs", ""},
        {"src/auth/login_test.rs", "src::auth::login"},
        {"a___b.py", "a::_b"},
        {".hidden.py", ".hidden"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so each collection sees exactly one file.
        TempDir dir;
        dir.write(std::string("gen/") + c.path, "x\n");
        const auto tests = collect_generated_tests(dir.path() / "gen", {"rs", "py", "ts"});
        ASSERT_EQ(tests.size(), 1u) << c.path;
        EXPECT_EQ(tests[0].clause_id, c.id) << c.path;
    }
}

TEST(CollectGeneratedTests, WalksAcceptedFiles) {
    TempDir dir;
    const fs::path gen = dir.path() / "gen";
    dir.write("gen/auth/login_test.py", "def test_x(): pass\n");
    dir.write("gen/top_test.py", "x\n");
    // Extensions match by case: .PY is not py.
    dir.write("gen/skip.PY", "not accepted\n");
    dir.write("gen/notes.txt", "no\n");
    // A name made only of a dot and the extension has no stem and is skipped.
    dir.write("gen/.py", "no extension\n");
    // Not valid UTF-8, so this file is dropped.
    dir.write("gen/bad.py", "\xff\xfe");
    const auto tests = collect_generated_tests(gen, {"py"});
    EXPECT_THAT(ids_of(tests), UnorderedElementsAre("auth::login", "top"));
    const auto login =
        std::find_if(tests.begin(), tests.end(), [](const auto& t) { return t.clause_id == "auth::login"; });
    ASSERT_NE(login, tests.end());
    // file_path is relative to the directory that was walked.
    EXPECT_EQ(login->file_path, fs::path("auth/login_test.py"));
    EXPECT_EQ(login->content, "def test_x(): pass\n");
    EXPECT_EQ(login->language, TestLanguage::Python);
}

TEST(CollectGeneratedTests, NothingWithoutDirectoryOrExtensions) {
    TempDir dir;
    dir.write("gen/a.rs", "x");
    EXPECT_TRUE(collect_generated_tests(dir.path() / "missing", {"rs"}).empty());
    // An empty extension list accepts nothing.
    EXPECT_TRUE(collect_generated_tests(dir.path() / "gen", {}).empty());
    // An accepted extension with no matching file adds nothing.
    const auto tests = collect_generated_tests(dir.path() / "gen", {"rs", "js"});
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].language, TestLanguage::Rust);
}

TEST(CollectGeneratedTests, LinkLoopsAndSharedDirectoriesAreReadOnce) {
    TempDir dir;
    const fs::path gen = dir.path() / "gen";
    dir.write("gen/a/one_test.js", "1");
    fs::create_directory_symlink(gen, gen / "a" / "back");   // a loop to an ancestor
    fs::create_directory_symlink(gen / "a", gen / "again");  // a second way into a/
    // A link from a/ to itself.
    fs::create_directory_symlink(gen / "a", gen / "a" / "self");
    // a/one_test.js can be reached four ways but is collected once.
    const auto tests = collect_generated_tests(gen, {"js"});
    ASSERT_EQ(tests.size(), 1u) << ::testing::PrintToString(ids_of(tests));
    // js maps to no named language, so it is Other.
    EXPECT_EQ(tests[0].language, TestLanguage::Other);
}

// Enough files that they are read several at a time: each test keeps its own
// file's content, the unreadable and non-UTF-8 files are dropped, and the
// rest keep the walk's order, with or without their content.
TEST(CollectGeneratedTests, ManyFilesKeepTheirOrderAndTheirOwnContent) {
    TempDir dir;
    const fs::path gen = dir.path() / "gen";
    std::set<std::string> dropped;
    for (int d = 0; d < 6; ++d) {
        for (int f = 0; f < 100; ++f) {
            const std::string relative = "d" + std::to_string(d) + "/t" + std::to_string(f) + "_test.py";
            // f % 9 == 4 hits 11 of every 100 files, 66 in all, leaving 534 good files, more than
            // the 512 that the assertion below needs.
            if (f % 9 == 4) {
                dir.write("gen/" + relative, "bad \xff byte");
                dropped.insert(relative);
            } else {
                dir.write("gen/" + relative, "# " + relative + "\n");
            }
        }
    }
    // A FIFO and a dangling link also carry accepted names, but both are dropped.
    ASSERT_EQ(::mkfifo((gen / "d0" / "fifo_test.py").c_str(), 0644), 0);
    fs::create_symlink(gen / "missing.py", gen / "d1" / "dangling_test.py");
    dropped.insert("d0/fifo_test.py");
    dropped.insert("d1/dangling_test.py");

    // The walk's own order, without the files that cannot be tests.
    std::vector<std::string> listed;
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    options.order = common::EntryOrder::AsListed;
    // Following links and keeping the listing order, the walk gives the order the tests must keep.
    common::walk_directory_items(gen, options, [&](const common::WalkItem& item) {
        const std::string relative(item.relative);
        if (item.type != common::EntryType::Directory && !dropped.contains(relative)) listed.push_back(relative);
        return common::WalkStep::Continue;
    });
    ASSERT_GT(listed.size(), 512u);

    // Held keeps each file's content; OnDisk leaves it empty but keeps read_from, the full path
    // for reading it later.
    for (const TestContent held : {TestContent::Held, TestContent::OnDisk}) {
        const auto tests = collect_generated_tests(gen, {"py"}, held);
        std::vector<std::string> paths;
        for (const GeneratedTest& test : tests) {
            paths.push_back(test.file_path.generic_string());
            const std::string expected = held == TestContent::Held ? "# " + paths.back() + "\n" : "";
            EXPECT_EQ(test.content, expected) << paths.back();
            EXPECT_EQ(test.read_from, (gen / test.file_path).string());
            EXPECT_EQ(test.held, held);
        }
        EXPECT_EQ(paths, listed);
    }
    // The tests left on disk are the held ones without their content.
    auto held = collect_generated_tests(gen, {"py"}, TestContent::Held);
    for (GeneratedTest& test : held) test.content.clear();
    EXPECT_EQ(collect_generated_tests(gen, {"py"}, TestContent::OnDisk), held);
    // TestListing yields the same tests as the OnDisk collection.
    const TestListing listing(gen, {"py"});
    EXPECT_EQ(listing.size(), held.size());
    EXPECT_EQ(listing.tests(), held);
}

TEST(ResolveRunner, EmptyRunnerMapNeedsATestDirectory) {
    // With no runner tables, the error names the rust runner.
    try {
        (void)resolve_runner({"quarn.toml", config::Config{}});
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "runner rust: `test_dir` is required");
    }
}

TEST(ResolveRunner, JoinsTheTestDirectoryToTheProjectRoot) {
    config::Config c;
    config::RunnerConfig table;
    table.test_dir = "tests/gen";
    c.runner.emplace("python", table);
    // test_dir is joined to the config file's directory, /proj.
    const RunnerSelection s = resolve_runner({"/proj/quarn.toml", c});
    EXPECT_EQ(s.name, "python");
    EXPECT_EQ(s.test_dir, fs::path("/proj/tests/gen"));
    // The extension list becomes py for the python runner when the table sets none.
    EXPECT_EQ(s.settings.file_extensions, std::vector<std::string>{"py"});
    EXPECT_EQ(s.runner->name(), "python");
    // Built from the settings it returns, not from a second resolution.
    const auto* command_runner = dynamic_cast<const CommandRunner*>(s.runner.get());
    ASSERT_NE(command_runner, nullptr);
    EXPECT_EQ(command_runner->config(), s.settings);
    // A config path with no directory part leaves test_dir relative.
    EXPECT_EQ(resolve_runner({"quarn.toml", c}).test_dir, fs::path("tests/gen"));
}

}  // namespace
}  // namespace quarn::run
