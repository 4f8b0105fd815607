/*
 * Tests `path_starts_with` and `WatchEventFilter`, which decides whether one watch notification
 * forwards a `Change` on a channel. The filter is built from a sender, a list of context roots, an
 * optional shared `IgnoredDir` and optional file identities of the watch's own output. The shared
 * `IgnoredDir` must be set before the filter is called. Each case builds a fresh channel and
 * filter, feeds exactly one notification, and checks whether a single message arrived or none did.
 * `IgnoredDir` is also tested alone, for how it resolves relative paths.
 */
#include "cli/watch/event_filter.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;

// Prefixes are matched by whole path components after normalizing, so a trailing slash, a doubled
// slash or "." makes no difference. "/p/srcx" does not start with "/p/src", a shorter path never
// starts with a longer one, and a relative path never matches an absolute one.
TEST(PathStartsWith, ComparesWholeComponents) {
    EXPECT_TRUE(path_starts_with("/p/src/a.rs", "/p/src/"));
    EXPECT_TRUE(path_starts_with("/p/src/a.rs", "/p/src"));
    EXPECT_TRUE(path_starts_with("/p/src", "/p/src/"));
    EXPECT_TRUE(path_starts_with("src//x/./y", "src/x"));
    EXPECT_FALSE(path_starts_with("/p/srcx/a.rs", "/p/src"));
    EXPECT_FALSE(path_starts_with("/p", "/p/src"));
    EXPECT_FALSE(path_starts_with("p/src/a", "/p/src"));
}

// `name` labels failure messages; `sends` is whether exactly one `Change` is expected.
struct FilterCase {
    const char* name;
    WatchNotification notification;
    bool sends;
};

// Spec files under /p/quarn send although that directory is no context root, while other files
// must lie under /p/src. Access and Other kinds, swap files, watcher errors and events with no
// paths send nothing. Test files under the ignored /p/src/gen and cache directories are dropped
// unless they are specs. "__pycache__x" passes because cache names are matched as whole
// components. An event with several paths sends if any one of them passes.
TEST(WatchEventFilter, SendsOnlyForRelevantChanges) {
    using K = WatchEventKind;
    const std::vector<FilterCase> cases = {
        {"spec created", WatchEvent{K::Create, {"/p/quarn/a.quarn.md"}}, true},
        {"spec modified", WatchEvent{K::Modify, {"/p/quarn/a.quarn.md"}}, true},
        {"spec removed", WatchEvent{K::Remove, {"/p/quarn/a.quarn.md"}}, true},
        {"spec accessed", WatchEvent{K::Access, {"/p/quarn/a.quarn.md"}}, false},
        {"other kind", WatchEvent{K::Other, {"/p/quarn/a.quarn.md"}}, false},
        {"swap file", WatchEvent{K::Modify, {"/p/quarn/.a.quarn.md.swp"}}, false},
        {"source file", WatchEvent{K::Modify, {"/p/src/lib.rs"}}, true},
        {"source dir itself", WatchEvent{K::Create, {"/p/src"}}, true},
        {"outside every root", WatchEvent{K::Modify, {"/p/docs/x.md"}}, false},
        {"second path passes", WatchEvent{K::Modify, {"/p/x", "/p/src/y"}}, true},
        {"no paths", WatchEvent{K::Modify, {}}, false},
        {"non-UTF-8 spec name", WatchEvent{K::Modify, {"/p/quarn/\xff.quarn.md"}}, false},
        {"non-UTF-8 under context", WatchEvent{K::Modify, {"/p/src/\xff.rs"}}, true},
        {"test file", WatchEvent{K::Modify, {"/p/src/gen/a_test.rs"}}, false},
        {"spec under test dir", WatchEvent{K::Modify, {"/p/src/gen/x.quarn.md"}}, true},
        {"watcher error", WatchError{"overflow"}, false},
        {"pytest cache", WatchEvent{K::Modify, {"/p/src/.pytest_cache/v/cache/nodeids"}}, false},
        {"compiled module", WatchEvent{K::Create, {"/p/src/app/__pycache__/m.cpython-311.pyc"}}, false},
        {"cache dir itself", WatchEvent{K::Create, {"/p/src/__pycache__"}}, false},
        {"spec in a cache dir", WatchEvent{K::Modify, {"/p/src/__pycache__/x.quarn.md"}}, true},
        {"name only alike", WatchEvent{K::Modify, {"/p/src/__pycache__x/m.py"}}, true},
    };
    // One `IgnoredDir` is shared by all cases here, since every case uses the same test directory.
    auto ignored = std::make_shared<IgnoredDir>();
    ignored->set(fs::path("/p/src/gen/"));
    for (const auto& c : cases) {
        // A fresh channel per case keeps one case's message from being counted in the next.
        auto [tx, rx] = make_channel<Change>();
        WatchEventFilter filter(std::move(tx), {"/p/src/"}, ignored);
        filter(c.notification);
        EXPECT_EQ(rx.try_recv() == RecvStatus::Message, c.sends) << c.name;
        // The second receive must find the queue empty, even for events with several passing
        // paths.
        EXPECT_EQ(rx.try_recv(), RecvStatus::Empty) << c.name << ": at most one message";
    }
}

// A test directory that holds the watched roots (test_dir "." or the spec
// root itself) must not silence them; one inside a root is still ignored.
TEST(WatchEventFilter, TestDirHoldingTheRootsIgnoresOnlyWhatLiesOutsideThem) {
    using K = WatchEventKind;
    struct Case {
        const char* name;
        const char* test_dir;
        const char* path;
        bool sends;
    };
    // With test_dir "/p" the roots lie inside it and are still reported. When test_dir equals the
    // root it silences nothing. Only a test dir strictly inside a root is ignored, and files
    // beside it still send.
    const std::vector<Case> cases = {
        {"spec in the test dir", "/p", "/p/quarn/a.quarn.md", true},
        {"source under a root inside it", "/p", "/p/src/lib.rs", true},
        {"test dir equal to the root", "/p/src", "/p/src/a_test.rs", true},
        {"test dir inside the root", "/p/src/gen", "/p/src/gen/a_test.rs", false},
        {"source beside that test dir", "/p/src/gen", "/p/src/lib.rs", true},
    };
    for (const auto& c : cases) {
        // A new `IgnoredDir` per case because the test directory differs from case to case.
        auto ignored = std::make_shared<IgnoredDir>();
        ignored->set(fs::path(c.test_dir));
        auto [tx, rx] = make_channel<Change>();
        WatchEventFilter filter(std::move(tx), {"/p/src"}, ignored);
        filter(WatchEvent{K::Modify, {c.path}});
        EXPECT_EQ(rx.try_recv() == RecvStatus::Message, c.sends) << c.name;
    }
}

// The files the watch's own output goes to start nothing, under any name;
// other files beside them do.
TEST(WatchEventFilter, OwnOutputFilesStartNothing) {
    // The process id in the name keeps concurrent test runs from sharing the directory.
    const fs::path dir = fs::temp_directory_path() / ("quarn-filter-" + std::to_string(::getpid()));
    fs::create_directories(dir / "src");
    std::ofstream(dir / "src/out.log") << "x";
    std::ofstream(dir / "src/other.py") << "x";
    // A hard link shares the inode, so "alias.log" has the same device and inode as "out.log" and
    // is silenced by identity rather than by name.
    fs::create_hard_link(dir / "src/out.log", dir / "src/alias.log");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "src/out.log").c_str(), &st), 0);
    // The own-output list holds just the (device, inode) pair of "out.log".
    const std::vector<FileId> own = {{st.st_dev, st.st_ino}};
    // "gone.log" never exists, so it has no identity to match and is sent like any other file
    // under the root.
    const std::vector<std::pair<fs::path, bool>> cases = {
        {dir / "src/out.log", false},
        {dir / "src/alias.log", false},
        {dir / "src/other.py", true},
        {dir / "src/gone.log", true},
    };
    for (const auto& [path, sends] : cases) {
        auto [tx, rx] = make_channel<Change>();
        // `nullptr` stands for no ignored directory; the filter accepts that alongside an
        // own-output list.
        WatchEventFilter filter(std::move(tx), {dir / "src"}, nullptr, own);
        filter(WatchEvent{WatchEventKind::Modify, {path}});
        EXPECT_EQ(rx.try_recv() == RecvStatus::Message, sends) << path;
    }
    fs::remove_all(dir);
}

// An unset `IgnoredDir` contains nothing. After a relative path is set, relative and absolute
// spellings of the same location both match, so comparison happens on absolute forms against the
// current directory. Setting `std::nullopt` clears it again.
TEST(WatchEventFilter, IgnoredDirComparesAbsoluteForms) {
    IgnoredDir ignored;
    EXPECT_FALSE(ignored.contains("quarn/quarn-gen/a.rs"));
    ignored.set(fs::path("quarn/quarn-gen/"));
    EXPECT_TRUE(ignored.contains(fs::current_path() / "quarn/quarn-gen/a.rs"));
    EXPECT_TRUE(ignored.contains("./quarn/quarn-gen/sub/b.py"));
    EXPECT_FALSE(ignored.contains("quarn/a.quarn.md"));
    ignored.set(std::nullopt);
    EXPECT_FALSE(ignored.contains("quarn/quarn-gen/a.rs"));
}

}  // namespace
}  // namespace quarn::cli
