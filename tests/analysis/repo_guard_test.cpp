#include "analysis/repo_guard.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::analysis {
namespace {

using quarn::test_support::TempDir;

TEST(IgnoredFileInTheWay, OnlyFilesHeadDoesNotTrackCount) {
    TempDir top;
    top.write("secret.env", "x");
    top.write("data/tracked.csv", "x");
    top.write("cache/blob", "x");
    const std::set<std::string> head = {"data/tracked.csv", "src/a.py"};

    struct Case {
        std::set<std::string> probe;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"src/a.py", "src/b.py"}, std::nullopt},  // nothing on disk in the way
        {{"secret.env"}, "secret.env"},            // an ignored file the probe tracks
        {{"secret.env/inner"}, "secret.env"},      // a file where the probe needs a directory
        {{"data"}, std::nullopt},                  // a directory of tracked files only
        {{"cache"}, "cache"},                      // a directory holding ignored files
        {{"cache/other"}, std::nullopt},           // a new file beside ignored ones
        {{"cache/blob"}, "cache/blob"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ignored_file_in_the_way(top.path(), head, c.probe), c.expected)
            << (c.probe.empty() ? "" : *c.probe.begin());
    }
}

TEST(RemoveNewUntracked, RemovesOnlyWhatIsUnrelatedToWhatWasThere) {
    TempDir top;
    top.write("old.local", "mine");
    top.write("build/old.o", "mine");
    top.write("build/new.o", "probe");
    top.write("fresh.log", "probe");
    top.write("newdir/x", "probe");
    remove_new_untracked(top.path(), {"old.local", "build/"},
                         {"old.local", "build/old.o", "build/new.o", "fresh.log", "newdir/"});
    EXPECT_TRUE(std::filesystem::exists(top.path() / "old.local"));
    EXPECT_TRUE(std::filesystem::exists(top.path() / "build/old.o"));
    EXPECT_TRUE(std::filesystem::exists(top.path() / "build/new.o"));  // inside a directory that was there
    EXPECT_FALSE(std::filesystem::exists(top.path() / "fresh.log"));
    EXPECT_FALSE(std::filesystem::exists(top.path() / "newdir"));
}

}  // namespace
}  // namespace quarn::analysis
