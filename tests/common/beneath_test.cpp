/*
 * Tests resolve_beneath, which walks a relative path from an opened RootDir and returns a
 * directory handle plus a final name. It throws OutsideRoot when a component, "..", or a symlink
 * would leave the root, and other Error kinds for ordinary failures. The tests drive it through
 * symlink tables, path-length limits, and a rename race run alongside the walks. They also check
 * resolved_path and resolves_inside, and that TempFilesRemovedOnSignal deletes the temporary files
 * of live FileReplacement objects when the process gets SIGTERM.
 */
#include "common/beneath.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "common/interrupt.hpp"
#include "support/rename_swapper.hpp"
#include "support/temp_dir.hpp"

namespace quarn::common {
namespace {

namespace fs = std::filesystem;
using quarn::test_support::ScopedCwd;
using quarn::test_support::TempDir;

// Sorted names in one directory, not recursive. An empty result is how the tests prove nothing was
// written outside the root.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Where a walk ends, as "dir-path|name", or the error's kind and text.
std::string walk(const RootDir& root, const std::string& relative, MakeDirs make, LastLink last) {
    try {
        const BeneathPath at = resolve_beneath(root, relative, make, last);
        // Reading the /proc link of the returned descriptor gives the kernel's view of where the
        // handle points, not a path the resolver merely computed.
        const std::string self = "/proc/self/fd/" + std::to_string(at.dir.get());
        return fs::read_symlink(self).string() + "|" + at.name;
    } catch (const OutsideRoot&) {
        return "outside";
    } catch (const Error& e) {
        return std::string("error: ") + e.what();
    }
}

// Links that stay inside, relative or absolute, are followed. Any step that leaves the root is
// refused, even if a later component would lead back in.
TEST(ResolveBeneath, FollowsOnlyTheLinksThatStayBelowTheRoot) {
    TempDir tmp;
    const fs::path root = tmp.path() / "root";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(tmp.path() / "outside");
    fs::create_directory_symlink("b", root / "a" / "rel_in");         // a/b
    fs::create_directory_symlink(root / "a" / "b", root / "abs_in");  // absolute, inside
    fs::create_directory_symlink("../../outside", root / "a" / "rel_out");
    fs::create_directory_symlink(tmp.path() / "outside", root / "abs_out");
    // "up" names the root's parent, so "up/root" goes back into the root only by passing outside
    // it, and is refused.
    fs::create_directory_symlink("..", root / "up");  // the root's parent
    fs::create_directory_symlink("loop2", root / "loop1");
    fs::create_directory_symlink("loop1", root / "loop2");
    fs::create_symlink("b/f.txt", root / "a" / "file_in");
    fs::create_symlink(tmp.path() / "outside" / "f.txt", root / "file_out");
    // With Follow, a dangling link whose target would sit in the root resolves to that missing
    // name in the root's directory.
    fs::create_symlink("missing.txt", root / "dangling_in");
    tmp.write("root/a/plain", "x");
    const RootDir dir = RootDir::open(root, MakeDirs::No);
    const std::string r = root.string();

    struct Case {
        std::string relative;
        MakeDirs make;
        LastLink last;
        std::string where;
    };
    const Case cases[] = {
        {"f.txt", MakeDirs::No, LastLink::Keep, r + "|f.txt"},
        {"a/b/f.txt", MakeDirs::No, LastLink::Keep, r + "/a/b|f.txt"},
        {"a/./b//f.txt", MakeDirs::No, LastLink::Keep, r + "/a/b|f.txt"},
        {"a/b/../f.txt", MakeDirs::No, LastLink::Keep, r + "/a|f.txt"},
        {"a/rel_in/f.txt", MakeDirs::No, LastLink::Keep, r + "/a/b|f.txt"},
        {"abs_in/f.txt", MakeDirs::No, LastLink::Keep, r + "/a/b|f.txt"},
        {"a/file_in", MakeDirs::No, LastLink::Follow, r + "/a/b|f.txt"},
        {"a/file_in", MakeDirs::No, LastLink::Keep, r + "/a|file_in"},
        {"dangling_in", MakeDirs::No, LastLink::Follow, r + "|missing.txt"},
        {"file_out", MakeDirs::No, LastLink::Keep, r + "|file_out"},
        {"new/deep/f.txt", MakeDirs::Yes, LastLink::Keep, r + "/new/deep|f.txt"},
        // Ways out.
        {"../f.txt", MakeDirs::No, LastLink::Keep, "outside"},
        {"a/../../f.txt", MakeDirs::No, LastLink::Keep, "outside"},
        {"a/rel_out/f.txt", MakeDirs::Yes, LastLink::Keep, "outside"},
        {"abs_out/f.txt", MakeDirs::Yes, LastLink::Keep, "outside"},
        {"up/root/f.txt", MakeDirs::No, LastLink::Keep, "outside"},
        {"file_out", MakeDirs::No, LastLink::Follow, "outside"},
        // Failures.
        {"missing/f.txt", MakeDirs::No, LastLink::Keep, "error: No such file or directory (os error 2)"},
        {"a/plain/f.txt", MakeDirs::Yes, LastLink::Keep, "error: Not a directory (os error 20)"},
        {"loop1/f.txt", MakeDirs::No, LastLink::Keep, "error: Too many levels of symbolic links (os error 40)"},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(dir, c.relative, c.make, c.last), c.where) << c.relative;
    // Even the escaping cases run with MakeDirs::Yes, rel_out and abs_out, created nothing in the
    // outside directory.
    EXPECT_EQ(entries(tmp.path() / "outside"), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(root / "new" / "deep"));
}

TEST(ResolveBeneath, ANameWhoseWholePathWouldNotFitIsRefusedBeforeAnythingIsMade) {
    TempDir tmp;
    const RootDir dir = RootDir::open(tmp.path(), MakeDirs::No);
    const std::string too_long = "File name too long (os error 36): the whole path would be longer than 4095 bytes";
    // Names of 200 bytes: the root's own path and the separators decide
    // where the limit falls.
    const auto below = [](std::size_t names, const std::string& last) {
        std::string path;
        for (std::size_t i = 0; i < names; ++i) path += std::string(200, static_cast<char>('a' + i)) + "/";
        return path + last;
    };
    // The number of 201-byte steps (a 200-byte name plus a slash) that fit after the root's path
    // within PATH_MAX - 1. For example, with a 20-byte root and PATH_MAX 4096, (4095 - 20) / 201 =
    // 20.
    const std::size_t fits = (PATH_MAX - 1 - tmp.path().native().size()) / 201;  // directories that fit
    // Builds fits - 1 levels so that one more name still fits, and two more do not.
    fs::create_directories(tmp.path() / below(fits - 1, ""));
    fs::create_directory_symlink(".", tmp.path() / below(fits - 1, "self"));
    struct Case {
        std::string relative;
        MakeDirs make;
        bool refused;
    };
    const Case cases[] = {
        {below(fits - 1, "f.txt"), MakeDirs::Yes, false},
        {below(fits - 1, "self/f.txt"), MakeDirs::No, false},
        {below(fits + 1, "f.txt"), MakeDirs::Yes, true},
        {below(fits, std::string(200, 'z')), MakeDirs::Yes, true},  // only the last name goes over
        {below(fits + 1, "f.txt"), MakeDirs::No, true},
        // ".." and a link back shorten the path again.
        {below(fits - 1, "") +
             [&] {
                 std::string up;
                 for (std::size_t i = 0; i + 1 < fits; ++i) up += "../";
                 return up;
             }() +
             below(fits - 1, "g.txt"),
         MakeDirs::No, false},
        {below(fits - 1, "self/self/self/f.txt"), MakeDirs::No, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative.size());
        const std::string where = walk(dir, c.relative, c.make, LastLink::Keep);
        if (c.refused) {
            EXPECT_EQ(where, "error: " + too_long);
        } else {
            // Accepted here only means the result does not begin with "error".
            EXPECT_NE(where.rfind("error", 0), 0u) << where;
        }
    }
    // What was made on the way can still be opened whole.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        EXPECT_LT(entry.path().native().size(), static_cast<std::size_t>(PATH_MAX));
    }
}

// resolved_path follows every link, including ones that leave the root, and keeps the names it
// cannot find as written. resolves_inside compares the resolved paths.
TEST(ResolvedPath, ResolvesEveryLinkOnTheWayAndKeepsMissingNamesAsWritten) {
    TempDir tmp;
    const fs::path t = tmp.path();
    fs::create_directories(t / "root" / "a");
    fs::create_directories(t / "outside");
    fs::create_directory_symlink("../outside", t / "root" / "rel_out");
    fs::create_directory_symlink(t / "outside", t / "root" / "abs_out");
    fs::create_directory_symlink("a", t / "root" / "rel_in");
    fs::create_symlink("../outside/not_yet", t / "root" / "dangling");
    fs::create_directory_symlink("..", t / "root" / "up");
    fs::create_symlink("loop_b", t / "root" / "loop_a");
    fs::create_symlink("loop_a", t / "root" / "loop_b");
    tmp.write("root/file", "x");
    const std::string r = (t / "root").string();
    const std::string o = (t / "outside").string();
    struct Case {
        fs::path path;
        std::string resolved;
    };
    const Case cases[] = {
        {t / "root", r},
        {t / "root" / "a" / "new" / "deeper", r + "/a/new/deeper"},
        {t / "root" / "rel_in" / "x", r + "/a/x"},
        {t / "root" / "rel_out", o},
        {t / "root" / "abs_out" / "x", o + "/x"},
        {t / "root" / "dangling", o + "/not_yet"},
        {t / "root" / "dangling" / "below", o + "/not_yet/below"},
        {t / "root" / "up" / "outside", o},
        {t / "root" / "rel_out" / ".." / "root", r},  // ".." after the link's target, as the kernel takes it
        {t / "root" / "missing" / ".." / ".." / "outside", o},
        {t / "root" / "file" / "x", r + "/file/x"},
        {t / "root" / "." / "a" / "", r + "/a"},
        {"/", "/"},
        {"/..", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolved_path(c.path).string(), c.resolved) << c.path;
    // A link loop raises Error instead of looping forever.
    EXPECT_THROW((void)resolved_path(t / "root" / "loop_a"), Error);

    // Relative paths now resolve against the root, and an empty path resolves to the working
    // directory itself.
    const ScopedCwd cwd(t / "root");
    EXPECT_EQ(resolved_path("rel_out/x").string(), o + "/x");
    EXPECT_EQ(resolved_path("").string(), r);
    EXPECT_TRUE(resolves_inside("a/b", ""));
    EXPECT_TRUE(resolves_inside("rel_in", "."));
    EXPECT_FALSE(resolves_inside("rel_out/x", "."));
    EXPECT_FALSE(resolves_inside("..", ""));
    // "rootx" begins with the text "root" but is a different directory, so the check must compare
    // whole components.
    EXPECT_FALSE(resolves_inside(t / "rootx", t / "root"));
}

// A directory on the way swapped for a link to an outside directory, back
// and forth as fast as the system allows, while files are written below it
// by handle: none may land outside.
TEST(ResolveBeneath, ARenameExchangeRaceNeverCarriesAWriteOut) {
    TempDir tmp;
    const fs::path root = tmp.path() / "tests";
    fs::create_directories(root / "shop");
    fs::create_directories(tmp.path() / "outside");
    fs::create_directory_symlink(tmp.path() / "outside", root / "swap");
    // The swapper is given the two names and five seconds, and it keeps exchanging them while the
    // loop runs.
    test_support::RenameSwapper swapper(root / "shop", root / "swap", std::chrono::seconds(5));
    const RootDir dir = RootDir::open(root, MakeDirs::No);
    int written = 0;
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "t" + std::to_string(i) + ".py";
        try {
            const BeneathPath at = resolve_beneath(dir, "shop/" + name, MakeDirs::Yes, LastLink::Follow);
            // The count only grows when create_new_file_at reports that the file was created.
            if (create_new_file_at(at.dir.get(), at.name, "x")) ++written;
        } catch (const Error&) {
            // Refusals are expected and only reported. What matters is that nothing appears
            // outside.
            ++refused;  // "shop" was the link at that moment
        }
    }
    // At least one swap proves the race really happened, and at least one write proves the walk
    // was not simply refusing everything.
    const long swaps = swapper.stop();
    EXPECT_GT(swaps, 0);
    EXPECT_GT(written, 0);
    EXPECT_EQ(entries(tmp.path() / "outside"), std::vector<std::string>{}) << refused << " refused";
}

TEST(TempFilesRemovedOnSignal, ASignalRemovesTheTemporaryFilesOfReplacementsUnderWay) {
    TempDir tmp;
    const fs::path file = tmp.write("test_a.py", "old content\n");
    // A pipe lets the parent wait until the child has both replacements under way before it looks
    // and sends the signal.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const TempFilesRemovedOnSignal cleanup;
        // The first replacement holds 1 << 20 bytes of new content and replaces a file that
        // exists. The second creates a new file, so both kinds of temporary file are covered.
        FileReplacement one(file, std::string(1 << 20, 'n'));
        FileReplacement two(tmp.path() / "test_b.py", "new file\n");
        const char byte = 'r';
        // Exit status 3 marks a failed handshake, as distinct from death by signal.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        // Up to 600 seconds of sleep. The parent kills the child long before that, and _exit(4)
        // only runs if it does not.
        for (int i = 0; i < 600; ++i) ::sleep(1);  // killed long before
        ::_exit(4);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Three entries: test_a.py and two temporary files. test_b.py does not exist yet because
    // neither replacement has finished.
    EXPECT_EQ(entries(tmp.path()).size(), 3u) << "two temporary files beside the file while it runs";
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die by SIGTERM itself, not through _exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // Afterwards only the original file is left, with its old content, so the unfinished
    // replacements changed nothing.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"test_a.py"});
    EXPECT_EQ(read_file(file), "old content\n");
}

}  // namespace
}  // namespace quarn::common
