/*
 * Tests the directory walk on a tree that holds a regular file, a fifo, a dangling link, a link
 * looping back to the root and a second link into a directory. walk_all records each entry by its
 * path relative to the root, with its type, link and loop flags and depth. Along the way it checks
 * that the entry's name, path and open directory agree. The tests compare these records with
 * hand-written lists or with expect_walk, a recursive std::filesystem reference walk. They also
 * cover the link policy, skipping children, listing order, roots that are not directories, and how
 * many directory handles a deep tree keeps open.
 */
#include "common/dir_walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace quarn::common {
namespace {

namespace fs = std::filesystem;
using quarn::test_support::TempDir;

// One visited entry as the tests compare it; the defaulted == lets whole vectors of entries be
// compared at once.
struct Seen {
    EntryType type;
    bool is_symlink;
    bool is_loop;
    std::size_t depth;
    bool operator==(const Seen&) const = default;
};

// Runs walk_directory and returns every entry in visiting order, keyed by relative path; `decide`,
// when given, picks the step for each entry.
std::vector<std::pair<std::string, Seen>> walk_all(const fs::path& root, WalkOptions options,
                                                   const std::function<WalkStep(const WalkEntry&)>& decide = {}) {
    std::vector<std::pair<std::string, Seen>> seen;
    walk_directory(root, options, [&](const WalkEntry& e) {
        // The entry's name must be the last component of its path.
        EXPECT_EQ(e.path.filename().string(), e.name);
        // The open directory names the same entry as the path.
        if (e.dir_fd >= 0) {
            struct stat by_name {};
            struct stat by_path {};
            // Neither stat follows links, so a symlink entry is compared as the link itself, not
            // its target.
            EXPECT_EQ(::fstatat(e.dir_fd, e.name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW), 0) << e.name;
            EXPECT_EQ(::lstat(e.path.c_str(), &by_path), 0) << e.name;
            EXPECT_EQ(by_name.st_ino, by_path.st_ino) << e.name;
        }
        // The relative path is computed lexically, so an entry reached through b/to_a stays
        // "b/to_a/..." rather than resolving to "a/...".
        seen.emplace_back(e.path.lexically_relative(root).string(), Seen{e.type, e.is_symlink, e.is_loop, e.depth});
        // Without a `decide` callback every entry continues, so the whole tree is visited.
        return decide ? decide(e) : WalkStep::Continue;
    });
    return seen;
}

class DirWalk : public ::testing::Test {
protected:
    // Builds a/{g.txt, pipe, broken} and b/{inner/{f.txt, up}, to_a} under the temporary root.
    void SetUp() override {
        const fs::path r = dir_.path();
        fs::create_directories(r / "b" / "inner");
        fs::create_directories(r / "a");
        std::ofstream(r / "b" / "inner" / "f.txt") << "x";
        std::ofstream(r / "a" / "g.txt") << "y";
        // The fifo is neither a regular file nor a directory, so the walk reports it as Other.
        ASSERT_EQ(::mkfifo((r / "a" / "pipe").c_str(), 0600), 0);
        // The target is never created, so this link is reported as Broken with is_symlink set.
        fs::create_symlink(r / "nowhere", r / "a" / "broken");
        fs::create_directory_symlink(r, r / "b" / "inner" / "up");  // a loop back to the root
        fs::create_directory_symlink(r / "a", r / "b" / "to_a");    // a second way into a: no loop
    }
    TempDir dir_;
};

// With links followed, b/to_a is entered and a's three entries appear again below it at depth 2.
// b/inner/up points at the root, which is on the current path, so it is reported as a loop and not
// entered. Depth counts from 0 for the root's children.
TEST_F(DirWalk, FollowsLinksButNeverLoops) {
    WalkOptions options;
    options.order = EntryOrder::ByName;
    const auto seen = walk_all(dir_.path(), options);
    const std::vector<std::pair<std::string, Seen>> expected = {
        {"a", {EntryType::Directory, false, false, 0}},
        {"a/broken", {EntryType::Broken, true, false, 1}},
        {"a/g.txt", {EntryType::Regular, false, false, 1}},
        {"a/pipe", {EntryType::Other, false, false, 1}},
        {"b", {EntryType::Directory, false, false, 0}},
        {"b/inner", {EntryType::Directory, false, false, 1}},
        {"b/inner/f.txt", {EntryType::Regular, false, false, 2}},
        {"b/inner/up", {EntryType::Directory, true, true, 2}},
        {"b/to_a", {EntryType::Directory, true, false, 1}},
        {"b/to_a/broken", {EntryType::Broken, true, false, 2}},
        {"b/to_a/g.txt", {EntryType::Regular, false, false, 2}},
        {"b/to_a/pipe", {EntryType::Other, false, false, 2}},
    };
    EXPECT_EQ(seen, expected);
}

// With DontFollow, no link is entered. SkipChildren on "a" reports a itself but none of its
// entries.
TEST_F(DirWalk, CanStayOffLinksAndSkipDirectories) {
    WalkOptions options;
    options.order = EntryOrder::ByName;
    options.links = LinkPolicy::DontFollow;
    const auto seen = walk_all(dir_.path(), options, [](const WalkEntry& e) {
        return e.name == "a" ? WalkStep::SkipChildren : WalkStep::Continue;
    });
    std::vector<std::string> names;
    for (const auto& [name, s] : seen) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "b/inner", "b/inner/f.txt", "b/inner/up", "b/to_a"}));
    // A link that is not followed still takes its target's type, Directory here, and is not
    // flagged as a loop.
    EXPECT_EQ(seen.back().second, (Seen{EntryType::Directory, true, false, 1}));
}

// The default order must visit exactly the ByName entries: once the as-listed result is sorted by
// relative path, the two walks match entry for entry.
TEST_F(DirWalk, AsListedOrderVisitsTheSameEntries) {
    WalkOptions sorted;
    sorted.order = EntryOrder::ByName;
    auto a = walk_all(dir_.path(), {});
    auto b = walk_all(dir_.path(), sorted);
    std::sort(a.begin(), a.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    EXPECT_EQ(a, b);
}

// A root that is a regular file or is missing gives no entries; on_error receives ENOTDIR and
// ENOENT respectively, keyed here by file name.
TEST(DirWalkRoot, ARootThatIsNoDirectoryGivesNothingAndReportsWhy) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    std::map<std::string, int> errors;
    WalkOptions options;
    options.on_error = [&](const fs::path& p, int err) { errors[p.filename().string()] = err; };
    EXPECT_TRUE(walk_all(dir.path() / "file", options).empty());
    EXPECT_TRUE(walk_all(dir.path() / "missing", options).empty());
    EXPECT_EQ(errors, (std::map<std::string, int>{{"file", ENOTDIR}, {"missing", ENOENT}}));
}

// Directories stay open for their visit down to a depth, not below, and none
// is left open after the walk.
TEST(DirWalkDepth, DeepTreesKeepOnlyTheUpperLevelsOpen) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 40; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "f.txt") << "x";
    // open returns the lowest free descriptor, so getting the same number after the walk shows it
    // left no descriptor open.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);

    std::size_t deepest = 0;
    for (const auto& [path, seen] : walk_all(dir.path(), {})) deepest = std::max(deepest, seen.depth);
    // Forty nested "d" directories put the first one at depth 0, the last at 39 and f.txt at 40.
    EXPECT_EQ(deepest, 40u);
    std::vector<bool> open_at(41, false);
    walk_directory(dir.path(), {}, [&](const WalkEntry& e) {
        // Each depth holds exactly one entry in this tree, so each slot records whether that entry
        // came with an open directory.
        open_at[e.depth] = e.dir_fd >= 0;
        return WalkStep::Continue;
    });
    // Entries at depths 0 to 31 have an open directory handle; from depth 32 down, dir_fd is
    // negative.
    for (std::size_t depth = 0; depth <= 40; ++depth) EXPECT_EQ(open_at[depth], depth < 32) << depth;

    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(after);
    EXPECT_EQ(after, before);
}

// What a walk should hand, worked out with std::filesystem alone: the listing
// order of each directory, `root / name / ...` paths, links followed, a
// directory on the current path reported as a loop and not entered.
struct Expected {
    // The full path as handed over; `relative` is the same path from the root down.
    std::string path;
    std::string relative;
    EntryType type;
    bool is_symlink;
    bool is_loop;
    std::size_t depth;
    bool operator==(const Expected&) const = default;
};

// Appends the expected entries of `dir` in directory_iterator order and recurses into directories.
// on_path holds the inodes of the directories from the root down to `dir`, so a directory whose
// inode is already on it is marked as a loop and not entered.
void expect_walk(const fs::path& dir, const fs::path& relative, std::size_t depth, std::vector<ino_t>& on_path,
                 std::vector<Expected>& out) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        // Top-level entries take the bare file name, so relative paths never start with a
        // separator.
        const fs::path rel = relative.empty() ? e.path().filename() : relative / e.path().filename();
        const bool link = e.is_symlink();
        struct stat st {};
        // stat follows links, so a failing stat marks a dangling link as Broken, while the link
        // flag comes from the entry itself.
        const bool exists = ::stat(e.path().c_str(), &st) == 0;
        const EntryType type = !exists               ? EntryType::Broken
                               : S_ISDIR(st.st_mode) ? EntryType::Directory
                               : S_ISREG(st.st_mode) ? EntryType::Regular
                                                     : EntryType::Other;
        const bool loop =
            type == EntryType::Directory && std::find(on_path.begin(), on_path.end(), st.st_ino) != on_path.end();
        out.push_back({e.path().native(), rel.native(), type, link, loop, depth});
        // Pushing before the recursion and popping after keeps on_path to the current chain only.
        // That way b/to_a is entered again even though a was visited earlier.
        if (type == EntryType::Directory && !loop) {
            on_path.push_back(st.st_ino);
            expect_walk(e.path(), rel, depth + 1, on_path, out);
            on_path.pop_back();
        }
    }
}

// The walk's items against that, on a tree with links, a loop back to the
// root, nested and deep directories (below the levels kept open), the root
// spelt with and without a trailing "/"; the entry walk hands the same.
TEST_F(DirWalk, ItemsAreTheEntriesAFilesystemWalkFinds) {
    const fs::path r = dir_.path();
    fs::path deep = r / "b" / "inner";
    // 34 levels under b/inner put leaf.txt and back at depth 36, below the 32 levels that keep
    // their directory open.
    for (int i = 0; i < 34; ++i) deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    std::ofstream(deep / "leaf.txt") << "z";
    // back points at b, which is on the current path at that point, so it is reported as a loop at
    // depth 36.
    fs::create_directory_symlink(r / "b", deep / "back");  // a loop from deep down

    // Each spelling of the root is checked against a reference computed from that same spelling.
    for (const std::string& root : {r.native(), r.native() + "/"}) {
        std::vector<Expected> expected;
        struct stat root_st {};
        ASSERT_EQ(::stat(root.c_str(), &root_st), 0);
        // Seeding on_path with the root's inode makes b/inner/up, the link back to the root, count
        // as a loop.
        std::vector<ino_t> on_path{root_st.st_ino};
        expect_walk(root, {}, 0, on_path, expected);

        std::vector<Expected> items;
        walk_directory_items(root, {}, [&](const WalkItem& e) {
            items.push_back({std::string(e.path), std::string(e.relative), e.type, e.is_symlink, e.is_loop, e.depth});
            // The path view ends in a NUL, so its data() can be passed to C calls as it is.
            EXPECT_EQ(e.path.data()[e.path.size()], '\0');
            EXPECT_EQ(fs::path(e.path).filename().native(), e.name);
            struct stat by_path {};
            EXPECT_EQ(::lstat(std::string(e.path).c_str(), &by_path), 0) << e.path;
            if (e.dir_fd >= 0) {
                struct stat by_name {};
                EXPECT_EQ(::fstatat(e.dir_fd, e.name.data(), &by_name, AT_SYMLINK_NOFOLLOW), 0) << e.path;
                EXPECT_EQ(by_name.st_ino, by_path.st_ino) << e.path;
            }
            // A directory's id is its target's.
            EXPECT_EQ(e.has_id, e.type == EntryType::Directory) << e.path;
            struct stat target {};
            // stat follows links, so for b/to_a the ino and dev checked are those of a.
            if (e.has_id && ::stat(std::string(e.path).c_str(), &target) == 0) {
                EXPECT_EQ(e.ino, static_cast<std::uint64_t>(target.st_ino)) << e.path;
                EXPECT_EQ(e.dev, static_cast<std::uint64_t>(target.st_dev)) << e.path;
            }
            return WalkStep::Continue;
        });
        EXPECT_EQ(items, expected) << root;
        // Rules out an empty walk matching an empty reference.
        EXPECT_GT(items.size(), 40u);

        std::vector<Expected> entries;
        // The path-based walk must hand the same entries, in the same order, as the item walk.
        walk_directory(root, {}, [&](const WalkEntry& e) {
            entries.push_back(
                {e.path.native(), e.path.lexically_relative(root).native(), e.type, e.is_symlink, e.is_loop, e.depth});
            return WalkStep::Continue;
        });
        EXPECT_EQ(entries, expected) << root;
    }
}

}  // namespace
}  // namespace quarn::common
