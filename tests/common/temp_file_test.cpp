/*
 * Tests TempFile, which creates an empty file named ".tmp", six letters or digits, then the given
 * suffix, in TMPDIR, or in /tmp when TMPDIR is unset. A relative TMPDIR is made absolute. The file
 * is removed when its owner is destroyed, including during exception unwinding. A move hands the
 * file over, and move assignment first removes the file the target held. ScopedEnv and TempDir
 * keep each test's TMPDIR change and files confined to that test.
 */
#include "common/temp_file.hpp"

#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace quarn::common {
namespace {

namespace fs = std::filesystem;
using quarn::test_support::ScopedEnv;
using quarn::test_support::TempDir;

TEST(TempFile, IsANewEmptyFileNamedDotTmpSixCharactersAndSuffixInTmpdir) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    fs::path path;
    {
        const TempFile a(".xml");
        // A second file with the same suffix shows that the random part makes the names differ.
        const TempFile b(".xml");
        path = a.path();
        EXPECT_EQ(path.parent_path(), dir.path());
        EXPECT_THAT(path.filename().string(), ::testing::MatchesRegex(R"(\.tmp[A-Za-z0-9]{6}\.xml)"));
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_NE(a.path(), b.path());
    }
    EXPECT_FALSE(fs::exists(path));
    // The directory being empty shows both a and b were removed, not only the one whose path was
    // kept.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TempFile, DefaultsToTmpAndMakesARelativeTmpdirAbsolute) {
    {
        ScopedEnv tmpdir("TMPDIR", nullptr);
        const TempFile file(".tap");
        EXPECT_EQ(file.path().parent_path(), "/tmp");
    }
    TempDir dir;
    fs::create_directory(dir.path() / "rel");
    const fs::path cwd = fs::current_path();
    // The current directory changes so that "rel" resolves inside dir.
    fs::current_path(dir.path());
    {
        ScopedEnv tmpdir("TMPDIR", "rel");
        const TempFile file(".json");
        // The path must be absolute so it still names the same file once the current directory
        // changes back below.
        EXPECT_TRUE(file.path().is_absolute()) << file.path();
        EXPECT_TRUE(fs::exists(dir.path() / "rel" / file.path().filename()));
    }
    fs::current_path(cwd);
}

TEST(TempFile, IsRemovedWhenAnExceptionUnwinds) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    fs::path path;
    try {
        const TempFile file(".xml");
        path = file.path();
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempFile, MovingTransfersOwnership) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    TempFile first(".xml");
    const fs::path first_path = first.path();
    TempFile moved(std::move(first));
    EXPECT_EQ(moved.path(), first_path);
    // The moved-from object must not remove the file it gave away.
    EXPECT_TRUE(fs::exists(first_path));

    TempFile other(".tap");
    const fs::path other_path = other.path();
    other = std::move(moved);
    // Move assignment removes the target's earlier file before taking the new one.
    EXPECT_FALSE(fs::exists(other_path));  // the file it held before is gone
    EXPECT_EQ(other.path(), first_path);
    EXPECT_TRUE(fs::exists(first_path));
}

TEST(TempFile, FailsWithTheSystemTextWhenTheDirectoryIsMissing) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", (dir.path() / "missing").c_str());
    try {
        const TempFile file(".xml");
        FAIL() << "created " << file.path();
    } catch (const quarn::Error& e) {
        // The text is the system's message for the missing directory, with its errno number
        // appended.
        EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
    }
}

}  // namespace
}  // namespace quarn::common
