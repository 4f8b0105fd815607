#include "cli/watch/fs_watcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/watch/channel.hpp"
#include "cli/watch/event_filter.hpp"
#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarn::test_support::TempDir;

// Collects the watcher's notifications and waits, bounded, for one that
// matches.
class Recorder {
public:
    Recorder() : channel_(make_channel<WatchNotification>()) {}

    WatchCallback callback() {
        return [tx = channel_.first](const WatchNotification& n) mutable { (void)tx.send(n); };
    }

    // True when an event of `kind` for `path` arrives within a generous bound.
    bool saw(WatchEventKind kind, const fs::path& path) {
        return wait_for(
            [&](const WatchEvent& e) { return e.kind == kind && e.paths.size() == 1 && e.paths[0] == path; });
    }

    bool wait_for(const std::function<bool(const WatchEvent&)>& match) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::optional<WatchNotification> got;
        while (std::chrono::steady_clock::now() < deadline) {
            if (channel_.second.recv_timeout(100ms, &got) != RecvStatus::Message) continue;
            if (const auto* e = std::get_if<WatchEvent>(&*got); e && match(*e)) return true;
        }
        return false;
    }

    // Drops everything queued so far.
    void drain() {
        std::this_thread::sleep_for(50ms);
        while (channel_.second.try_recv() == RecvStatus::Message) {
        }
    }

private:
    std::pair<Sender<WatchNotification>, Receiver<WatchNotification>> channel_;
};

TEST(FsWatcher, ReportsCreationModificationAndRemoval) {
    TempDir dir;
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path());

    const fs::path file = dir.path() / "a.quarn.md";
    dir.write("a.quarn.md", "one");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, file));
    dir.write("a.quarn.md", "two");
    EXPECT_TRUE(rec.saw(WatchEventKind::Modify, file));
    fs::remove(file);
    EXPECT_TRUE(rec.saw(WatchEventKind::Remove, file));
}

TEST(FsWatcher, WatchesExistingAndLaterSubdirectories) {
    TempDir dir;
    fs::create_directories(dir.path() / "old" / "deep");
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path());

    dir.write("old/deep/x.txt", "x");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "old/deep/x.txt"));

    fs::create_directories(dir.path() / "new");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "new"));
    dir.write("new/y.txt", "y");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "new/y.txt"));

    // A whole tree made at once: what lands before its watch exists is
    // reported from the scan, what lands after from its own events.
    fs::create_directories(dir.path() / "burst/a/b");
    dir.write("burst/a/b/z.quarn.md", "z");
    EXPECT_TRUE(rec.wait_for([&](const WatchEvent& e) {
        return e.kind == WatchEventKind::Create && e.paths[0] == dir.path() / "burst/a/b/z.quarn.md";
    }));
    rec.drain();
    dir.write("burst/a/b/z.quarn.md", "zz");
    EXPECT_TRUE(rec.saw(WatchEventKind::Modify, dir.path() / "burst/a/b/z.quarn.md"));
}

TEST(FsWatcher, AnEditorStyleRenameReportsTheTargetName) {
    TempDir dir;
    dir.write("spec.quarn.md", "old");
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path());

    dir.write(".spec.quarn.md.swp", "new");
    fs::rename(dir.path() / ".spec.quarn.md.swp", dir.path() / "spec.quarn.md");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "spec.quarn.md"));
}

TEST(FsWatcher, AMovedDirectoryIsReportedUnderItsNewName) {
    TempDir dir;
    fs::create_directories(dir.path() / "before/inner");
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path());

    fs::rename(dir.path() / "before", dir.path() / "after");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "after"));
    rec.drain();
    dir.write("after/inner/f.txt", "f");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "after/inner/f.txt"));
}

TEST(FsWatcher, ADirectoryMovedOutOfTheTreeIsNoLongerWatched) {
    TempDir dir;
    fs::create_directories(dir.path() / "tree/sub");
    fs::create_directories(dir.path() / "outside");
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path() / "tree");

    fs::rename(dir.path() / "tree/sub", dir.path() / "outside/sub");
    EXPECT_TRUE(rec.saw(WatchEventKind::Remove, dir.path() / "tree/sub"));
    dir.write("outside/sub/away.txt", "x");
    // One inotify queue keeps its order: a later event inside the tree
    // arrives after anything the write outside could have caused.
    dir.write("tree/marker.txt", "m");
    bool saw_away = false;
    EXPECT_TRUE(rec.wait_for([&](const WatchEvent& e) {
        if (e.paths[0].filename() == "away.txt") saw_away = true;
        return e.paths[0] == dir.path() / "tree/marker.txt";
    }));
    EXPECT_FALSE(saw_away);
}

// A root removed and made again (a checkout of a branch without it and back)
// or moved away and back is watched again, however the root was written.
TEST(FsWatcher, ARootThatVanishesIsWatchedAgainWhenItReturns) {
    enum class Away { Removed, MovedAway };
    for (const Away away : {Away::Removed, Away::MovedAway}) {
        for (const char* written : {"specs", "specs/"}) {
            SCOPED_TRACE(std::string(written) + (away == Away::Removed ? " removed" : " moved away"));
            TempDir dir;
            fs::create_directories(dir.path() / "specs/sub");
            const fs::path root = dir.path() / written;
            Recorder rec;
            FsWatcher watcher(rec.callback());
            watcher.watch_recursive(root);

            if (away == Away::Removed) {
                fs::remove_all(dir.path() / "specs");
            } else {
                fs::rename(dir.path() / "specs", dir.path() / "elsewhere");
            }
            EXPECT_TRUE(rec.wait_for([&](const WatchEvent& e) { return e.kind == WatchEventKind::Remove; }));
            rec.drain();
            // Nothing in the moved tree is reported under the root's name.
            if (away == Away::MovedAway) dir.write("elsewhere/sub/old.quarn.md", "x");

            fs::create_directories(dir.path() / "specs/sub");
            dir.write("specs/sub/a.quarn.md", "a");
            bool saw_old = false;
            EXPECT_TRUE(rec.wait_for([&](const WatchEvent& e) {
                if (e.paths[0].filename() == "old.quarn.md") saw_old = true;
                return e.kind == WatchEventKind::Create && e.paths[0].filename() == "a.quarn.md";
            }));
            EXPECT_FALSE(saw_old);
            rec.drain();
            dir.write("specs/sub/a.quarn.md", "b");
            EXPECT_TRUE(rec.saw(WatchEventKind::Modify, root / "sub/a.quarn.md"));
        }
    }
}

// A file opened for writing and closed unwritten (cargo's lock file in
// target/ on every test run) is no change; a write, a truncation and a
// `touch` are.
TEST(FsWatcher, OnlyWhatChangesAFileIsAModification) {
    TempDir dir;
    dir.write("lock", "");
    dir.write("data", "x");
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path());

    const auto open_close = [&](const char* name, int flags) {
        const int fd = ::open((dir.path() / name).c_str(), flags);
        ASSERT_GE(fd, 0);
        ::close(fd);
    };
    open_close("lock", O_WRONLY);
    open_close("lock", O_RDWR | O_APPEND);
    dir.write("marker", "m");
    // One inotify queue keeps its order: the lock's events came first.
    bool saw_lock = false;
    EXPECT_TRUE(rec.wait_for([&](const WatchEvent& e) {
        if (e.paths[0].filename() == "lock" && e.kind != WatchEventKind::Access) saw_lock = true;
        return e.paths[0].filename() == "marker";
    }));
    EXPECT_FALSE(saw_lock);

    open_close("data", O_WRONLY | O_TRUNC);
    EXPECT_TRUE(rec.saw(WatchEventKind::Modify, dir.path() / "data"));
    fs::last_write_time(dir.path() / "lock", fs::file_time_type::clock::now() - 1h);
    EXPECT_TRUE(rec.saw(WatchEventKind::Modify, dir.path() / "lock"));
}

// A file watched as a root and saved the way editors and `sed -i` save it
// (a new file renamed over it) is still watched after each save.
// A root whose parent directories go with it (a checkout of a branch without
// "docs", for a root "docs/spec") is watched again when they come back, up
// to the directory given as the bound, and only there.
TEST(FsWatcher, ARootIsWatchedAgainWhenTheDirectoriesAboveItComeBack) {
    for (const bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "up to the project" : "no bound");
        TempDir dir;
        fs::create_directories(dir.path() / "docs/spec");
        const fs::path root = dir.path() / "docs/spec/";
        Recorder rec;
        FsWatcher watcher(rec.callback());
        watcher.watch_recursive(root, bounded ? dir.path() : fs::path());

        fs::remove_all(dir.path() / "docs");
        EXPECT_TRUE(rec.wait_for([&](const WatchEvent& e) { return e.kind == WatchEventKind::Remove; }));
        rec.drain();
        fs::create_directories(dir.path() / "docs/spec");
        dir.write("docs/spec/a.quarn.md", "a");
        dir.write("marker", "m");  // seen by no watch: only a bound reaches it
        const bool seen = rec.wait_for([&](const WatchEvent& e) { return e.paths[0].filename() == "a.quarn.md"; });
        EXPECT_EQ(seen, bounded);
        if (!bounded) continue;
        rec.drain();
        dir.write("docs/spec/a.quarn.md", "b");
        EXPECT_TRUE(rec.saw(WatchEventKind::Modify, root / "a.quarn.md"));
    }
}

TEST(FsWatcher, AFileRootReplacedByARenameIsStillWatched) {
    TempDir dir;
    dir.write("app.py", "0");
    const fs::path root = dir.path() / "app.py";
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(root);
    for (int save = 1; save <= 3; ++save) {
        SCOPED_TRACE(save);
        dir.write(".app.py.tmp", std::to_string(save));
        fs::rename(dir.path() / ".app.py.tmp", root);
        EXPECT_TRUE(rec.saw(WatchEventKind::Create, root));
        rec.drain();
    }
    dir.write("app.py", "in place");
    EXPECT_TRUE(rec.saw(WatchEventKind::Modify, root));
}

TEST(FsWatcher, LinkLoopsAreWatchedOnce) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
    Recorder rec;
    FsWatcher watcher(rec.callback());
    watcher.watch_recursive(dir.path());  // must terminate
    dir.write("a/f.txt", "f");
    EXPECT_TRUE(rec.saw(WatchEventKind::Create, dir.path() / "a/f.txt"));
}

TEST(FsWatcher, RefusesAMissingPath) {
    TempDir dir;
    FsWatcher watcher([](const WatchNotification&) {});
    try {
        watcher.watch_recursive(dir.path() / "missing");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory (os error 2)"));
    }
}

TEST(FsWatcher, DestroyingTheWatcherClosesTheChannelItFeeds) {
    auto [tx, rx] = make_channel<Change>();
    {
        FsWatcher watcher([sender = std::move(tx)](const WatchNotification&) mutable { (void)sender.send(Change{}); });
    }
    EXPECT_EQ(rx.recv_timeout(5s), RecvStatus::Closed);
}

}  // namespace
}  // namespace quarn::cli
