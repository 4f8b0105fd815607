// `quarn watch` driven as a user would: started on a scratch project, fed
// editor-style saves, read from its output files, and stopped by the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.hpp"
#include "support/spawn.hpp"

extern char** environ;

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The way editors save: a temporary file renamed over the original.
void editor_save(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
    write_text(tmp, text);
    fs::rename(tmp, path);
}

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
    return n;
}

// `quarn watch` in the background, its output going to two files.
class WatchProcess {
public:
    // Output goes to two files in `output_dir`, beside the project unless given.
    WatchProcess(const fs::path& project, std::vector<std::string> extra_args, const fs::path& output_dir = {})
        : out_((output_dir.empty() ? project.parent_path() : output_dir) / "stdout.txt"),
          err_((output_dir.empty() ? project.parent_path() : output_dir) / "stderr.txt") {
        extra_args.insert(extra_args.begin(), "watch");
        test_support::ExecStrings argv(test_support::command_line(QUARN_BINARY, extra_args));
        const int rc = test_support::spawn_to_files(pid_, argv.data(), environ, project, out_, err_);
        if (rc != 0) pid_ = -1;
    }

    ~WatchProcess() { stop(); }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] std::string out() const { return fs::exists(out_) ? read_text(out_) : ""; }
    [[nodiscard]] std::string err() const { return fs::exists(err_) ? read_text(err_) : ""; }
    [[nodiscard]] std::size_t cycles() const { return count(err(), " quarn watch: checking "); }

    // Waits, up to a generous bound, until `done` holds.
    bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound = 15s) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(25ms);
        }
        return done();
    }

    // The user's interrupt, then a kill if it lingers. Returns the wait status.
    int stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return status_;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    int status_ = 0;
};

class WatchE2E : public ::testing::Test {
protected:
    TempDir base;
    fs::path project = base.path() / "project";

    void SetUp() override {
        // A runner that reports one passing TAP test per test file it finds
        // and leaves a cache file in the test directory. That directory lies
        // under the context root, so a cycle that reacted to its own writes
        // would loop.
        write_text(project / "quarn.toml",
                   "[project]\nname = \"w\"\n\n[specs]\nroots = [\"quarn/\"]\n\n"
                   "[context]\nsearch_paths = [\"src/\"]\n\n[generator]\n\n"
                   "[runner.script]\ncommand = \"python3 runner.py {test_dir}\"\nformat = \"tap\"\n"
                   "test_dir = \"src/quarn-gen/\"\nfile_extensions = [\"py\"]\n");
        write_text(project / "runner.py", "import os, sys\n"
                                          "names = []\n"
                                          "for root, _, files in os.walk(sys.argv[1]):\n"
                                          "    for f in files:\n"
                                          "        if f.endswith('_test.py'):\n"
                                          "            rel = os.path.relpath(os.path.join(root, f[:-8]), sys.argv[1])\n"
                                          "            names.append('test_' + rel.replace(os.sep, '__'))\n"
                                          // Like pytest's caches: a file written into the test directory on every run.
                                          "os.makedirs(os.path.join(sys.argv[1], '.cache'), exist_ok=True)\n"
                                          "open(os.path.join(sys.argv[1], '.cache', 'last'), 'a').write('run\\n')\n"
                                          "print('TAP version 13')\n"
                                          "print('1..%d' % len(names))\n"
                                          "for i, n in enumerate(sorted(names), 1):\n"
                                          "    print('ok %d - %s' % (i, n))\n");
        write_text(project / "quarn/app.quarn.md", "# App\n\n## Start\n\n- **MUST** start quickly\n");
        write_text(project / "src/quarn-gen/app/start/must_start_quickly_test.py", "def test(): pass\n");
        write_text(project / "src/main.py", "print('hi')\n");
    }
};

TEST_F(WatchE2E, ReactsToSavesAndNotToItsOwnWrites) {
    WatchProcess watch(project, {"--color", "never"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.wait_until([&] { return watch.err().find("watching for changes") != std::string::npos; }))
        << watch.err();
    EXPECT_EQ(watch.cycles(), 1u);
    EXPECT_NE(watch.out().find("start quickly"), std::string::npos) << watch.out();

    // An editor-style save of the spec starts exactly one cycle.
    editor_save(project / "quarn/app.quarn.md",
                "# App\n\n## Start\n\n- **MUST** start quickly\n- **MUST** reload on save\n");
    ASSERT_TRUE(watch.wait_until([&] { return watch.cycles() == 2; })) << watch.err();
    ASSERT_TRUE(watch.wait_until([&] { return watch.out().find("reload on save") != std::string::npos; }))
        << watch.out();

    // The cycle's own writes (test files, caches of the runner) start nothing.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(watch.cycles(), 2u) << watch.err();

    // A file under a spec root that is not a spec starts nothing either.
    write_text(project / "quarn/.app.quarn.md.swp", "x");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(watch.cycles(), 2u) << watch.err();

    // A source change does, also in a directory created after the start.
    write_text(project / "src/new/mod.py", "x = 1\n");
    ASSERT_TRUE(watch.wait_until([&] { return watch.cycles() == 3; })) << watch.err();
}

// Output redirected into a watched directory (`quarn watch > src/log`) is the
// watch's own writing: each cycle's report starts no further cycle.
TEST_F(WatchE2E, OutputRedirectedUnderAWatchedRootStartsNoCycle) {
    WatchProcess watch(project, {"--json"}, project / "src");
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.wait_until([&] { return watch.err().find("watching for changes") != std::string::npos; }))
        << watch.err();
    write_text(project / "src/main.py", "print('hello')\n");
    ASSERT_TRUE(watch.wait_until([&] { return watch.cycles() == 2; })) << watch.err();
    ASSERT_TRUE(watch.wait_until([&] { return count(watch.out(), "\"specs\"") == 2; })) << watch.out();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(watch.cycles(), 2u) << watch.err();
}

TEST_F(WatchE2E, ABrokenConfigIsReportedAndTheWatchGoesOn) {
    WatchProcess watch(project, {"--json"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.wait_until([&] { return watch.err().find("watching for changes") != std::string::npos; }))
        << watch.err();
    const std::string good_config = read_text(project / "quarn.toml");

    editor_save(project / "quarn.toml", "[project\n");
    // quarn.toml is not a spec and not under a context root: a spec save
    // makes the watch reload it.
    editor_save(project / "quarn/app.quarn.md", "# App\n\n## Start\n\n- **MUST** start quickly\n\n");
    ASSERT_TRUE(watch.wait_until([&] {
        return watch.err().find("error reloading config: failed to parse") != std::string::npos;
    })) << watch.err();
    EXPECT_EQ(watch.cycles(), 1u);

    editor_save(project / "quarn.toml", good_config);
    editor_save(project / "quarn/app.quarn.md", "# App\n\n## Start\n\n- **MUST** start quickly\n");
    ASSERT_TRUE(watch.wait_until([&] { return watch.cycles() == 2; })) << watch.err();
    // With --json each cycle prints one indented JSON document on standard
    // output: the top-level closing brace is the only one at column 0.
    ASSERT_TRUE(watch.wait_until([&] { return count(watch.out(), "\n}\n") == 2; })) << watch.out();
}

TEST_F(WatchE2E, ASpecErrorIsPrintedAndTheWatchGoesOn) {
    WatchProcess watch(project, {});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.wait_until([&] { return watch.err().find("watching for changes") != std::string::npos; }))
        << watch.err();
    editor_save(project / "quarn/app.quarn.md", "# App\n\n## Start\n\n- **MUST BY** be fast\n");
    ASSERT_TRUE(watch.wait_until([&] {
        return watch.err().find("error loading specs: spec parse errors:\n  ") != std::string::npos;
    })) << watch.err();
    editor_save(project / "quarn/app.quarn.md", "# App\n\n## Start\n\n- **MUST** start quickly\n");
    ASSERT_TRUE(watch.wait_until([&] { return watch.cycles() == 2; })) << watch.err();
}

TEST_F(WatchE2E, AMissingRunnerProgramIsReportedAndTheWatchGoesOn) {
    write_text(project / "quarn.toml",
               "[project]\nname = \"w\"\n\n[generator]\n\n"
               "[runner.rust]\ntest_dir = \"src/quarn-gen/\"\navailable_check = \"quarn-no-such-tool\"\n");
    WatchProcess watch(project, {"--junit", "report.xml"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.wait_until([&] { return watch.err().find("watching for changes") != std::string::npos; }))
        << watch.err();
    EXPECT_NE(watch.err().find("runner 'rust' is not available\n"), std::string::npos) << watch.err();
    EXPECT_EQ(watch.out(), "");
    EXPECT_FALSE(fs::exists(project / "report.xml"));  // watch never writes JUnit
}

// pytest rewrites its cache in its root directory on every run and python
// compiles the modules a test imports beside them; with the whole project
// watched, a save starts one cycle and the watch then settles.
TEST(WatchPytest, ASaveStartsOneCycleAndThePytestCachesNone) {
    TempDir base;
    const fs::path project = base.path() / "project";
    write_text(project / "quarn.toml", "[project]\nname = \"shop\"\n\n[specs]\nroots = [\"quarn/\"]\n\n"
                                       "[context]\nsearch_paths = [\".\"]\n\n[generator]\n\n"
                                       "[runner.python]\npreset = \"python\"\ntest_dir = \"tests/\"\n");
    write_text(project / "pyproject.toml", "[tool.pytest.ini_options]\npythonpath = [\"src\"]\n");
    write_text(project / "quarn/cart.quarn.md", "# Cart\n\n## Add\n\n- **MUST** add items\n");
    write_text(project / "src/shop/__init__.py", "def add(a, b):\n    return a + b\n");
    write_text(project / "tests/cart/add/must_add_items_test.py",
               "from shop import add\n\ndef test_must_add_items():\n    assert add(1, 2) == 3\n");

    WatchProcess watch(project, {"--color", "never"});
    ASSERT_TRUE(watch.started());
    ASSERT_TRUE(watch.wait_until([&] { return watch.err().find("watching for changes") != std::string::npos; }, 60s))
        << watch.err();
    ASSERT_NE(watch.out().find("1 passed"), std::string::npos) << watch.out() << watch.err();
    ASSERT_TRUE(fs::exists(project / ".pytest_cache"));

    write_text(project / "src/shop/__init__.py", "def add(a, b):\n    return b + a\n");
    ASSERT_TRUE(watch.wait_until([&] { return watch.cycles() == 2; }, 60s)) << watch.err();
    ASSERT_TRUE(watch.wait_until([&] { return count(watch.out(), "1 passed") == 2; }, 60s)) << watch.out();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(watch.cycles(), 2u) << watch.err();
}

}  // namespace
}  // namespace quarn::e2e
