// The binary against hostile input and hostile moments: identifiers that try
// to leave the test directory, directories and links that lead out of the
// project, paths too long to read back, MCP messages the protocol does not
// allow or that would cost far more than their size, files that are not
// regular files, results that cannot be parsed, and signals while the runner
// works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"
#include "mcp_process.hpp"
#include "model_script.hpp"
#include "support/fake_model_server.hpp"

// The process environment, which start_quarn copies into each child so that quarn inherits HOME
// and every other variable, with only TMPDIR replaced.
extern char** environ;

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// A project whose runner is a shell script of the test's choosing, with its
// own temporary directory.
class ScriptProject : public ::testing::Test {
protected:
    // A fresh directory for each test; SetUp and write_project fill it, and options() points
    // TMPDIR into its tmp subdirectory.
    TempDir dir;

    void SetUp() override {
        // Every run uses this empty directory as TMPDIR, so fs::is_empty on it later shows whether
        // quarn removed its temporary result files.
        fs::create_directories(dir.path() / "tmp");
        // One spec with one MUST clause, s::part::must_work, and below it a generated test at the
        // path that identifier maps to under gen.
        dir.write("specs/s.quarn.md", "# S\n\n## Part\n\n- **MUST** work\n");
        dir.write("gen/s/part/must_work_test.sh", "true\n");
    }

    void write_project(const std::string& script, const std::string& extra_settings = "") {
        // The script is rewritten on every call, so a test can call write_project again to swap
        // runners, as the watch test does between its two phases.
        dir.write("runner.sh", script);
        // `extra_settings` is appended after the last key of [runner.sh], so any line in it lands
        // in that runner's table; the command passes {junit_path} to the script as $1.
        dir.write("quarn.toml",
                  "[project]\nname = \"h\"\n\n[specs]\nroots = [\"specs/\"]\n\n[generator]\n\n[runner.sh]\n"
                  "command = \"sh runner.sh {junit_path}\"\ntest_dir = \"gen\"\nformat = \"junit-xml\"\n"
                  "file_extensions = [\"sh\"]\n" +
                      extra_settings);
    }

    [[nodiscard]] RunOptions options() const {
        RunOptions o;
        o.cwd = dir.path();
        o.env = {{"TMPDIR", (dir.path() / "tmp").string()}};
        return o;
    }
};

TEST_F(ScriptProject, InspectRefusesIdentifiersThatLeaveTheTestDirectory) {
    // The runner is never started here; inspect only reads, so "true" is enough.
    write_project("true\n");
    // A file whose text must never reach stdout, whichever identifier below is tried.
    dir.write("secret/key_test.rs", "top secret\n");
    // Each identifier holds a ".." or "." component, leading or in the middle, that would step out
    // of or stay at a directory level if it were turned into a path.
    for (const std::string id : {"..::secret::key", "s::..::..::secret::key", "::..::secret::key", "s::.::x"}) {
        SCOPED_TRACE(id);
        const RunResult r = dir.run({"inspect", id}, options());
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("invalid clause identifier \"" + id + "\""));
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("top secret")));
    }
    // A control character can name no clause file: refused, and shown escaped.
    const RunResult r = dir.run({"inspect", "s::key\ttab::must_x"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("invalid clause identifier \"s::key\\x09tab::must_x\""));
}

TEST_F(ScriptProject, InspectOfATestPathThatIsAFifoIsAnErrorNotAHang) {
    write_project("true\n");
    // A FIFO at a test path for the clause's section; reading it with no writer would block, so
    // the expected error in place of a hang shows the file type is checked before reading.
    ASSERT_EQ(::mkfifo((dir.path() / "gen/s/part_test.py").c_str(), 0600), 0);
    const RunResult r = dir.run({"inspect", "s::part::must_work"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: not a regular file\n");
}

TEST_F(ScriptProject, AManifestLinkThatLeadsOutOfTheProjectIsNotWritten) {
    write_project("true\n");
    // Manifest text in another directory; the expected result is that it stays byte for byte the
    // same.
    const std::string outside_text = "[\"gone::sec::must_x\"]\nclause_hash = \"1111111111111111\"\nsource_hash = \"\"\n"
                                     "generated_at = \"2024-01-01T00:00:00Z\"\nmodel = \"agent\"\n";
    TempDir outside;
    const fs::path victim = outside.write("manifest.toml", outside_text);
    // gen/manifest.toml is a link to the outside file, the place generate --check would save the
    // manifest.
    fs::create_symlink(victim, dir.path() / "gen" / "manifest.toml");
    const RunResult r = dir.run({"generate", "--check"}, options());
    EXPECT_EQ(r.status, 1) << r.err;  // the clause's test is stale
    EXPECT_THAT(r.err, HasSubstr("warning: not writing manifest " + (dir.path() / "gen" / "manifest.toml").string() +
                                 ": it leads outside the project root"));
    EXPECT_EQ(outside.read("manifest.toml"), outside_text);
    // The link itself is kept, not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "gen" / "manifest.toml"));
}

TEST_F(ScriptProject, AConfigurationThatIsNotARegularFileIsAConfigurationError) {
    write_project("true\n");
    // A FIFO config and /dev/zero, a character device that never ends, both refused with the same
    // message instead of a blocked or endless read.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.toml").c_str(), 0600), 0);
    for (const std::string path : {"fifo.toml", "/dev/zero"}) {
        const RunResult r = dir.run({"--config", path, "check"}, options());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: failed to read " + path + ": not a regular file\n");
    }
}

TEST_F(ScriptProject, AConfigurationErrorAtANulByteIsPrintedWhole) {
    // The NUL sits inside the quoted name value on the second line of the file.
    std::string config = "[project]\nname = \"h";
    config += '\0';
    config += "\"\n";
    dir.write("quarn.toml", config);
    const RunResult r = dir.run({"check"}, options());
    EXPECT_EQ(r.status, 1);
    // The quoted line shows the NUL as a control picture, and the caret and
    // the reason after it are not lost.
    EXPECT_EQ(r.err.find('\0'), std::string::npos);
    // Counting from the gutter's one space, the caret's ten spaces put it at column 9, under the
    // control picture: n-a-m-e, space, =, space, quote, h, then the NUL.
    EXPECT_THAT(r.err, HasSubstr("2 | name = \"h\u2400\"\n  |          ^\n"));
    // At least two bytes follow the caret line's start "^\n", so the reason text was printed past
    // the NUL.
    EXPECT_GT(r.err.size(), r.err.find("^\n") + 3) << "the reason follows the caret";
}

TEST_F(ScriptProject, ARunWhoseResultsCannotBeParsedFails) {
    // Exit 0 with a malformed result file: no result, yet no pass.
    write_project("printf '<testsuite><testcase name=\"x\"' > \"$1\"\n");
    const RunResult r = dir.run({"run", "--color", "never"}, options());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("runner sh: cannot parse results from "));
    // The temporary result file is removed even when its parse fails.
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

TEST_F(ScriptProject, AnOutputPathThatIsAFifoDoesNotHang) {
    // The FIFO is made before the config names it as output_path; the runner "true" writes nothing
    // to it.
    ASSERT_EQ(::mkfifo((dir.path() / "results.xml").c_str(), 0600), 0);
    write_project("true\n", "output_path = \"results.xml\"\n");
    const RunResult r = dir.run({"run", "--color", "never"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot read results from " + (dir.path() / "results.xml").string() +
                                 ": not a regular file"));
}

// quarn started directly (not through a shell, which would make a background
// job ignore SIGINT), its output in files.
pid_t start_quarn(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& tmp) {
    // argv points into `words`, which is not changed again, so the pointers stay valid until
    // posix_spawn uses them.
    std::vector<std::string> words = {QUARN_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // TMPDIR goes first and every inherited TMPDIR= entry is dropped below (7 is the length of
    // "TMPDIR="), so quarn sees only the test's value.
    std::vector<std::string> env_text = {"TMPDIR=" + tmp.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null so no read waits on a terminal; stdout and stderr are truncated into
    // quarn.out and quarn.err in cwd, which the wait_for predicates poll.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (cwd / "quarn.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (cwd / "quarn.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // glibc's chdir action runs in the child before exec, so quarn starts in `cwd`.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Whatever the test itself inherited, quarn starts with the default
    // actions for the signals under test.
    posix_spawnattr_t attr;
    // An ignored signal stays ignored across exec, so without POSIX_SPAWN_SETSIGDEF an inherited
    // SIG_IGN would keep quarn from ever seeing the signal under test.
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signo);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: QUARN_BINARY is taken as a path, with no PATH search, and the
    // error comes back as the return value.
    const int err = posix_spawn(&pid, QUARN_BINARY, &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // -1 on failure; callers ASSERT_GT on it before signalling.
    return err == 0 ? pid : -1;
}

// ready() is called at least once; the deadline is checked only after a false result, then it
// sleeps 20 ms, so a 30 s limit allows about 1500 tries.
bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool process_ended(pid_t pid) {
    // If /proc/<pid>/stat cannot be read, the process has been reaped or never existed, and
    // getline failing counts it as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state field follows the command name in parentheses, and the name may itself hold ')',
    // so the last one is used; in "123 (sh) Z ..." the paren is at 7 and the state 'Z' at 9.
    const std::size_t paren = line.rfind(')');
    // Zombie 'Z' and dead 'X' both count as ended; the size check keeps a short line from being
    // indexed past its end.
    return paren != std::string::npos && paren + 2 < line.size() && (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

// Reads the first integer in the file; the worker renames a finished file into place, so the
// number is whole when the file shows up.
pid_t read_pid(const fs::path& path) {
    std::ifstream in(path);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

// Blocks until the child ends and reaps it, so it can be called once per child; a failed waitpid
// gives -1.
int exit_status_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A normal exit gives its code, a death by signal -1000 minus the signal: SIGTERM (15) gives
    // -1015, apart from quarn exiting by itself with 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

// The runner, and the program it runs in the foreground, report their ids and
// then work for a long time.
constexpr const char* kLongRunner =
    "sh -c 'echo $$ > worker.pid.new && mv worker.pid.new worker.pid && exec sleep 300'\n"
    "echo done > runner.finished\n";

// kLongRunner's sh -c writes its pid under a temporary name and renames it, so worker.pid appears
// whole; exec makes sleep keep that pid, and runner.finished is written only if the runner script
// goes on after its child ends.
TEST_F(ScriptProject, SignalsDuringRunStopTheRunnerTreeAndCleanUp) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        // Removed each round so the wait below sees this round's worker, not the last one's.
        fs::remove(dir.path() / "worker.pid");
        write_project(kLongRunner);
        const pid_t quarn = start_quarn(dir.path(), {"run"}, dir.path() / "tmp");
        ASSERT_GT(quarn, 0);
        ASSERT_TRUE(wait_for([&] { return fs::exists(dir.path() / "worker.pid"); }));
        const pid_t worker = read_pid(dir.path() / "worker.pid");
        // The result file quarn made for {junit_path} must exist in TMPDIR while the runner works,
        // so the empty directory at the end means quarn removed it.
        ASSERT_FALSE(fs::is_empty(dir.path() / "tmp")) << "the temporary result file exists while the runner works";

        ASSERT_EQ(::kill(quarn, signo), 0);
        // quarn is expected to exit by itself with 128 + signal, e.g. 130 for SIGINT (2), rather
        // than die by the signal.
        EXPECT_EQ(exit_status_of(quarn), 128 + signo);
        EXPECT_TRUE(wait_for([&] { return process_ended(worker); }, 10s)) << "the runner's child was left running";
        // runner.finished missing means the runner's own sh was stopped as well, not left to run
        // on after its child died.
        EXPECT_FALSE(fs::exists(dir.path() / "runner.finished")) << "the runner itself got the signal";
        EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    }
}

// pytest's run is over and the JUnit file is a FIFO that no one reads:
// quarn waits for a reader, and a signal still ends it there.
TEST(JunitFifo, ASignalEndsTheWaitForAReader) {
    TempDir dir;
    fs::create_directories(dir.path() / "tmp");
    // A pytest runner; --junit below points the JUnit copy at a FIFO that nothing reads, so
    // opening it for writing blocks.
    dir.write("quarn.toml", "[project]\nname = \"shop\"\n\n[specs]\nroots = [\"specs/\"]\n\n[generator]\n\n"
                            "[runner.python]\ntest_dir = \"gen\"\n"
                            "command = \"pytest -p no:cacheprovider --junit-xml={junit_path} -v {test_dir}\"\n");
    dir.write("specs/cart.quarn.md", "# Cart\n\n## Totals\n\n- **MUST** add items\n");
    dir.write("gen/cart/totals_test.py", "def test_cart__totals__must_add_items():\n    assert 1 + 1 == 2\n");
    ASSERT_EQ(::mkfifo((dir.path() / "junit.xml").c_str(), 0600), 0);
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        const pid_t quarn =
            start_quarn(dir.path(), {"run", "--color", "never", "--junit", "junit.xml"}, dir.path() / "tmp");
        ASSERT_GT(quarn, 0);
        // The terminal report comes before the JUnit file.
        ASSERT_TRUE(
            wait_for([&] { return read_text(dir.path() / "quarn.out").find("MUST coverage") != std::string::npos; }));
        // Gives quarn time after printing the report to reach the blocking open of the FIFO before
        // the signal arrives.
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(::kill(quarn, signo), 0);
        const bool ended = wait_for([&] { return process_ended(quarn); }, 10s);
        // A quarn still waiting is killed so it does not outlive the test; the status check then
        // expects -1000 - SIGKILL for it.
        if (!ended) ::kill(quarn, SIGKILL);
        EXPECT_TRUE(ended) << "quarn went on waiting for a reader";
        EXPECT_EQ(exit_status_of(quarn), ended ? 128 + signo : -1000 - SIGKILL);
        EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    }
}

// debug blame runs pytest as run does: a signal stops pytest, removes the
// temporary result file and ends quarn with the signal's status.
TEST(BlameSignals, ASignalStopsTheRunnerAndRemovesTheResultFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "tmp");
    dir.write("quarn.toml", "[project]\nname = \"shop\"\n\n[specs]\nroots = [\"specs/\"]\n\n[generator]\n\n"
                            "[runner.python]\ntest_dir = \"gen\"\n"
                            "command = \"pytest -p no:cacheprovider --junit-xml={junit_path} -v {test_dir}\"\n");
    dir.write("specs/cart.quarn.md", "# Cart\n\n## Totals\n\n- **MUST** add items\n");
    // The test touches `started`, sleeps 4 s and touches `finished`, both in pytest's working
    // directory.
    dir.write("gen/cart/totals_test.py", "import time\n\ndef test_cart__totals__must_add_items():\n"
                                         "    open('started', 'w').close()\n    time.sleep(4)\n"
                                         "    open('finished', 'w').close()\n");
    for (const int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        // Removed each round so the wait below sees this round's pytest.
        fs::remove(dir.path() / "started");
        const pid_t quarn =
            start_quarn(dir.path(), {"debug", "blame", "cart::totals::must_add_items"}, dir.path() / "tmp");
        ASSERT_GT(quarn, 0);
        ASSERT_TRUE(wait_for([&] { return fs::exists(dir.path() / "started"); }));
        ASSERT_EQ(::kill(quarn, signo), 0);
        EXPECT_EQ(exit_status_of(quarn), 128 + signo);
        EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "the temporary result file was left";
        // 5 s is longer than the test's 4 s sleep, so a pytest that outlived quarn would have
        // written `finished` by now.
        std::this_thread::sleep_for(5s);
        EXPECT_FALSE(fs::exists(dir.path() / "finished")) << "pytest went on after quarn ended";
    }
}

TEST_F(ScriptProject, SignalsDuringWatchStopTheRunnerOrEndTheIdleWait) {
    // Mid-cycle: the runner of the first cycle is stopped and waited for.
    write_project(kLongRunner);
    pid_t quarn = start_quarn(dir.path(), {"watch"}, dir.path() / "tmp");
    ASSERT_GT(quarn, 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir.path() / "worker.pid"); }));
    const pid_t worker = read_pid(dir.path() / "worker.pid");
    ASSERT_EQ(::kill(quarn, SIGTERM), 0);
    EXPECT_EQ(exit_status_of(quarn), 128 + SIGTERM);
    EXPECT_TRUE(wait_for([&] { return process_ended(worker); }, 10s));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));

    // Between cycles: nothing runs, the watch ends at once.
    write_project("echo '<testsuite/>' > \"$1\"\n");
    quarn = start_quarn(dir.path(), {"watch"}, dir.path() / "tmp");
    ASSERT_GT(quarn, 0);
    ASSERT_TRUE(wait_for(
        [&] { return read_text(dir.path() / "quarn.err").find("watching for changes") != std::string::npos; }));
    ASSERT_EQ(::kill(quarn, SIGINT), 0);
    EXPECT_EQ(exit_status_of(quarn), 128 + SIGINT);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// A signal that ends mcp install while its new text is being written
// leaves the agent's file whole and no temporary file beside it.
TEST(McpInstallSignals, ASignalWhileTheFileIsWrittenLeavesNoTemporaryFile) {
    // A fresh home per signal, so each round starts from the same mcp.json and no file is left
    // over from the previous round.
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        TempDir home;
        // Long enough that the new text takes a while to write.
        const nlohmann::json agents = {{"mcpServers", nlohmann::json::object()},
                                       {"history", std::vector<std::string>(300000, std::string(60, 'h'))}};
        home.write(".claude/mcp.json", agents.dump());
        fs::create_directories(home.path() / "tmp");
        // IN_CREATE fires for any new entry in .claude, the first being quarn's temporary file
        // beside mcp.json; IN_CLOEXEC keeps the descriptor out of quarn.
        const int events = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(::inotify_add_watch(events, (home.path() / ".claude").c_str(), IN_CREATE), 0);
        // start_quarn copies this process's environ, so setting HOME here is how quarn finds the
        // temporary home.
        const test_support::ScopedEnv env("HOME", home.path().c_str());
        const pid_t quarn = start_quarn(home.path(), {"mcp", "install"}, home.path() / "tmp");
        ASSERT_GT(quarn, 0);
        // Signalled as soon as the temporary file is there.
        pollfd ready{events, POLLIN, 0};
        // Waits up to 60 s for the first creation event, then signals at once.
        ASSERT_EQ(::poll(&ready, 1, 60'000), 1);
        ::close(events);
        ASSERT_EQ(::kill(quarn, signo), 0);
        // Here quarn is expected to die by the signal itself, -1000 - signo, not exit with 128 +
        // signo.
        EXPECT_EQ(exit_status_of(quarn), -1000 - signo);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.path() / ".claude")) {
            names.push_back(entry.path().filename().string());
        }
        // Only mcp.json may be left; a leftover temporary file would show up here.
        EXPECT_EQ(names, std::vector<std::string>{"mcp.json"});
        // The old text, or (had the signal come once it was in place) the new one, whole.
        const std::string text = home.read(".claude/mcp.json");
        // parse is told not to throw, so a torn file fails the check instead of ending the test.
        const bool old_or_new =
            text == agents.dump() ||
            nlohmann::json::parse(text, nullptr, false).value("mcpServers", nlohmann::json()).contains("quarn");
        EXPECT_TRUE(old_or_new);
    }
}

// Every entry below `dir` with its text ("<dir>" for a directory, the
// target for a link), to show that nothing there changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Maps each relative name to its text; comparing two maps catches changed, added and removed
    // entries alike.
    std::map<std::string, std::string> entries;
    // Directory links are not followed by default, so a link is recorded by its target and nothing
    // past it is walked.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "<dir>";
        } else {
            entries[name] = read_text(entry.path());
        }
    }
    return entries;
}

// Manifest text that loads; its identifier gone::sec::must_x is text no MCP reply may contain.
constexpr const char* kOutsideManifest =
    "[\"gone::sec::must_x\"]\nclause_hash = \"1111111111111111\"\nsource_hash = \"\"\n"
    "generated_at = \"2024-01-01T00:00:00Z\"\nmodel = \"agent\"\n";

// A project beside a directory outside it. The outside directory holds what
// a test directory holds (a manifest, a test) so that a command that took it
// for its test directory would change it.
class LeadingOut : public ::testing::Test {
protected:
    // project and outside sit side by side below top, so "../outside" from the project reaches the
    // outside directory.
    TempDir top;
    fs::path project = top.path() / "project";
    fs::path outside = top.path() / "outside";

    void SetUp() override {
        top.write("project/specs/s.quarn.md", "# S\n\n## Part\n\n- **MUST** work\n");
        // run.sh touches `ran` in its $1, the configured test directory, and prints an empty TAP
        // plan.
        top.write("project/run.sh", "touch \"$1/ran\"\necho 1..0\n");
        // A test at the path s::part::must_work maps to, so a command that took `outside` for its
        // test directory would find work there.
        top.write("outside/s/part/must_work_test.sh", "true\n");
        top.write("outside/keep.txt", "the outside's own file\n");
        fs::create_directories(project / "tmp");
    }

    void configure(const std::string& test_dir, const std::string& specs_root = "specs/") const {
        // The test directory and specs root are substituted into the config; the API key is read
        // from QUARN_E2E_MODEL_KEY, which run() sets.
        top.write("project/quarn.toml",
                  "[project]\nname = \"h\"\n\n[specs]\nroots = [\"" + specs_root +
                      "\"]\n\n[generator]\nmodel = \"m\"\n\n[generator.anthropic]\napi_key_env = "
                      "\"QUARN_E2E_MODEL_KEY\"\nbase_url = \"http://127.0.0.1:9\"\n\n[runner.sh]\n"
                      "command = \"sh run.sh {test_dir}\"\ntest_dir = \"" +
                      test_dir + "\"\nformat = \"tap\"\nfile_extensions = [\"sh\"]\n");
    }

    [[nodiscard]] RunResult run(const std::vector<std::string>& args) const {
        RunOptions o;
        o.cwd = project;
        o.env = {{"TMPDIR", (project / "tmp").string()}, {"QUARN_E2E_MODEL_KEY", "sk-e2e"}};
        return run_quarn(args, o);
    }
};

TEST_F(LeadingOut, ATestDirectoryThatLeadsOutIsRefusedByEveryCommandThatWritesThere) {
    struct Shape {
        std::string name;
        // An empty test_dir stands for the outside directory's absolute path.
        std::string test_dir;                                                         // as configured
        std::function<void(const fs::path& project, const fs::path& outside)> setup;  // links to make
        // Appended to the outside path in the expected refusal, e.g. "deep/gen" through deep gives
        // outside + "/gen".
        std::string resolved;                                                         // below the outside directory
    };
    // A link at project/from whose target text is `to`, so a relative target resolves from the
    // project directory.
    const auto link = [](std::string from, std::string to) {
        return [from, to](const fs::path& project, const fs::path&) { fs::create_symlink(to, project / from); };
    };
    // A directory link to the outside directory's absolute path.
    const auto absolute_link = [](std::string from) {
        return [from](const fs::path& project, const fs::path& outside) {
            fs::create_directory_symlink(outside, project / from);
        };
    };
    const Shape shapes[] = {
        {"a checked-in link", "gen", link("gen", "../outside"), ""},
        {"a checked-in link with a trailing slash", "gen/", link("gen", "../outside/"), ""},
        {"an absolute link on the way", "deep/gen", absolute_link("deep"), "/gen"},
        {"a dangling link", "gen", link("gen", "../outside/new"), "/new"},
        {"a link to the parent", "up/outside", link("up", ".."), ""},
        {"a step out", "../outside/", [](const fs::path&, const fs::path&) {}, ""},
        {"a step out below a missing directory", "missing/../../outside", [](const fs::path&, const fs::path&) {}, ""},
        {"a step out below a directory", "specs/../../outside", [](const fs::path&, const fs::path&) {}, ""},
        {"an absolute path", "", [](const fs::path&, const fs::path&) {}, ""},
    };
    // Every writer with a manifest that loads; the generate modes again with
    // one that does not, which a save would have kept as manifest.toml.bak.
    const std::vector<std::vector<std::string>> writers = {{"generate", "--check"},
                                                           {"generate"},
                                                           {"generate", "--force"},
                                                           {"run"},
                                                           {"debug", "blame", "s::part::must_work"}};
    // With the broken manifest only generate is run, the mode that would save it aside as
    // manifest.toml.bak.
    const std::vector<std::vector<std::string>> manifest_writers = {{"generate", "--check"}, {"generate"}};
    // The same shapes with a manifest that parses and one that is broken TOML.
    for (const std::string& manifest : {std::string(kOutsideManifest), std::string("not = [toml\n")}) {
        const bool loads = manifest == kOutsideManifest;
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(shape.name + " / " + manifest);
            // Removes links of the previous shape, since create_symlink fails on an existing
            // entry.
            fs::remove_all(project / "gen");
            fs::remove_all(project / "deep");
            fs::remove_all(project / "up");
            // Rewritten each round so every shape finds the same manifest outside.
            top.write("outside/manifest.toml", manifest);
            shape.setup(project, outside);
            configure(shape.test_dir.empty() ? outside.string() : shape.test_dir);
            // Taken after setup and config, so only what the commands do is compared.
            const auto before = snapshot(outside);
            const std::string refusal =
                "resolves to " + (outside.string() + shape.resolved) + ", outside the project root " + project.string();
            for (const std::vector<std::string>& args : loads ? writers : manifest_writers) {
                SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
                const RunResult r = run(args);
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_THAT(r.err, HasSubstr("Error: the test directory "));
                EXPECT_THAT(r.err, HasSubstr(refusal));
                // Nothing outside changed: no `ran`, no rewritten manifest, no .bak file.
                EXPECT_EQ(snapshot(outside), before);
            }
            if (!loads) continue;
            // The MCP server's run refuses it the same way, and goes on.
            const RunResult served = run_with_input({"mcp", "serve"}, project,
                                                    R"({"id":1,"method":"tools/call","params":{"name":"quarn_run"}})"
                                                    "\n"
                                                    R"({"id":2,"method":"ping"})"
                                                    "\n");
            EXPECT_THAT(served.out, HasSubstr(R"("code":-32000,"message":"the test directory )"));
            EXPECT_THAT(served.out, HasSubstr(refusal));
            EXPECT_THAT(served.out, HasSubstr(R"({"id":2,"jsonrpc":"2.0","result":{}})"));
            EXPECT_EQ(snapshot(outside), before);
        }
    }
}

TEST_F(LeadingOut, ATestDirectoryReachedThroughALinkInsideTheProjectIsUsed) {
    fs::create_directories(project / "real");
    // A relative link to `real`, which lies inside the project, so it must be used, not refused.
    fs::create_directory_symlink("real", project / "gen");
    top.write("project/real/s/part/must_work_test.sh", "true\n");
    configure("gen");
    const RunResult check = run({"generate", "--check"});
    EXPECT_EQ(check.status, 1) << check.err;  // the clause has no manifest entry yet
    EXPECT_THAT(check.err, HasSubstr("  stale: s::part::must_work\n"));
    // The manifest is written in the link's target.
    EXPECT_TRUE(fs::exists(project / "real" / "manifest.toml"));
    const RunResult ran = run({"run"});
    EXPECT_THAT(ran.err, Not(HasSubstr("resolves to")));
    // run.sh got the resolved directory and touched real/ran.
    EXPECT_TRUE(fs::exists(project / "real" / "ran")) << ran.err;
}

TEST_F(LeadingOut, ASpecDirectoryThatLeadsOutIsRefusedByExtractAndInit) {
    top.write("project/src/lib.rs", "pub fn add() {}\n");
    // Taken once; every case below is compared with it.
    const auto before = snapshot(outside);
    struct Case {
        std::string name;
        std::string specs_root;
        std::vector<std::string> extra;
        std::string resolved;
    };
    // A link inside the project leading to the outside directory.
    fs::create_directory_symlink("../outside", project / "drafts");
    const Case cases[] = {
        {"a configured step out", "../outside/", {}, outside.string()},
        {"a configured link", "drafts/", {}, outside.string()},
        {"an absolute --out", "specs/", {"--out", outside.string()}, outside.string()},
        {"an --out through a link", "specs/", {"--out", "drafts/x"}, outside.string() + "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure("gen", c.specs_root);
        std::vector<std::string> args = {"extract", "--no-audit", "src"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("Error: the specs directory "));
        EXPECT_THAT(r.err, HasSubstr("resolves to " + c.resolved + ", outside the project root " + project.string()));
        EXPECT_EQ(snapshot(outside), before);
    }

    // init in a directory whose spec directory is a link out writes nothing.
    TempDir fresh;
    // A fresh directory whose `quarn` entry links outside; init phrases its refusal against the
    // current directory.
    fs::create_directory_symlink(outside, fresh.path() / "quarn");
    const RunResult r = fresh.run({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the spec directory quarn resolves to " + outside.string() + ", outside this directory\n");
    EXPECT_FALSE(fresh.exists("quarn.toml"));
    EXPECT_EQ(snapshot(outside), before);
}

// The components of a path below a root that is longer than the system
// takes whole, each name short enough on its own.
std::string too_long_below(const std::string& last) {
    std::string path;
    // 17 names of 250 letters, a through q, each with a slash, make 17 × 251 = 4267 bytes before
    // `last`, past the 4095 bytes the expected message names, while each name alone stays short
    // enough.
    for (int i = 0; i < 17; ++i) path += std::string(250, static_cast<char>('a' + i)) + "/";
    return path + last;
}

TEST(TooLongPaths, DraftsAndTestsTooLongToReadBackAreRefusedAndTheProjectStaysLoadable) {
    // The fake model answers from a queue of steps the test pushes, one per request.
    testing::FakeModelServer server;
    TempDir project;
    project.write("quarn.toml",
                  "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[context]\nsearch_paths = "
                  "[\"src\"]\n\n[generator]\nmodel = \"fake-model\"\n\n[generator.anthropic]\napi_key_env = "
                  "\"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" +
                      server.base_url() + "\"\n\n[runner.python]\ntest_dir = \"gen\"\n");
    project.write("quarn/calc.quarn.md", "# Calc\n\n## Ops\n\n- **MUST** add\n");
    project.write("src/ops.py", "def add(a, b):\n    return a + b\n");
    // TMPDIR is the project directory itself for these runs.
    const RunOptions options{{}, {{"QUARN_E2E_MODEL_KEY", "sk-e2e"}, {"TMPDIR", project.path().string()}}};

    // A draft: refused before anything is made for it.
    const std::string draft = too_long_below("ops.quarn.md");
    // The model asks to write the draft at the too-long path, then ends with "done".
    server.push(tool("write_spec", {{"target_path", draft}, {"content", "# Ops\n\n## Add\n\n- **MUST** add\n"}}));
    server.push(testing::ScriptStep::text("done"));
    const RunResult extracted = project.run({"extract", "--no-audit", "--out", "quarn/drafts", "src"}, options);
    // A write error is counted and reported, yet extract still exits 0.
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_THAT(extracted.err, HasSubstr("completed: 0 written, 1 write errors"));
    EXPECT_THAT(extracted.err, HasSubstr("' is too long: its whole path would be "));
    // Not even the first long directory was made.
    EXPECT_FALSE(project.exists("quarn/drafts/" + std::string(250, 'a')));

    // A test whose clause identifier makes its path too long.
    std::string long_id = "calc";
    // 17 segments of 250 letters; each turns into a path component below gen, so the test path
    // runs past the limit.
    for (int i = 0; i < 17; ++i) long_id += "::" + std::string(250, static_cast<char>('a' + i));
    long_id += "::must_add";
    // One write_test and one write_tests_batch for the same identifier, hence "2 write errors"
    // below.
    server.push(tools({json::array({"write_test", {{"clause_id", long_id}, {"code", "def test_x():\n    pass\n"}}}),
                       json::array({"write_tests_batch",
                                    {{"tests", json::array({{{"clause_id", long_id}, {"code", "x = 1\n"}}})}}})}));
    server.push(testing::ScriptStep::text("done"));
    const RunResult generated = project.run({"generate"}, options);
    EXPECT_EQ(generated.status, 0) << generated.err;
    EXPECT_THAT(generated.err, HasSubstr("completed: 0 written, 2 write errors"));
    EXPECT_THAT(generated.err, HasSubstr("File name too long (os error 36): the whole path would be longer than "
                                         "4095 bytes"));

    // Every command still reads the project.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check"}, {"diff"}, {"generate", "--check"}, {"inspect", "calc::ops::must_add"}}) {
        SCOPED_TRACE(args.front());
        const RunResult r = project.run(args, options);
        // No command trips over the refused paths, so nothing too long was left behind to read.
        EXPECT_THAT(r.err, Not(HasSubstr("too long"))) << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("too long"))) << r.out;
    }
    EXPECT_EQ(project.run({"check"}, options).status, 0);
}

// Lines to a server of the one-spec project, and its reply lines.
std::vector<std::string> serve_lines(const TempDir& project, const std::string& input) {
    // Each reply is one line; any text after the last newline is dropped.
    const RunResult r = run_with_input({"mcp", "serve"}, project.path(), input);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(r.out.substr(start, nl - start));
    }
    return lines;
}

class McpHostile : public ::testing::Test {
protected:
    TempDir top;
    // An alias, so the tests can say project.path().
    TempDir& project = top;

    void SetUp() override {
        top.write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n");
        // The spec's source ../src/ is relative to the spec file, naming src at the project root.
        top.write("quarn/pay.quarn.md",
                  "# Pay\n\nsource: ../src/\n\n## Refunds\n\n- **MUST** refund the whole amount\n");
        // inside_function is the marker a survey of the project's own sources must show.
        top.write("src/pay.rs", "pub fn inside_function() {}\n");
    }
};

// The reply to the ping with id 2 sent after every case line; it coming last shows the server went
// on.
constexpr const char* kPong2 = R"({"id":2,"jsonrpc":"2.0","result":{}})";

TEST_F(McpHostile, IdsAndParamsJsonRpcDoesNotAllowAreInvalidRequests) {
    const std::string invalid_id =
        R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        std::string line;
        std::string reply;  // empty: none
    };
    // 1.0 and 1e3 are refused along with 1.5 although their values are integral, so only integer
    // literals pass as ids; the largest 64-bit unsigned value comes back digit for digit.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":false,"method":"tools/list"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", invalid_id},
        {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"quarn_run"}})", invalid_id},
        {R"({"jsonrpc":"2.0","id":[],"method":5})", invalid_id},
        // Valid ids come back as they were.
        {R"({"jsonrpc":"2.0","id":"a b","method":"ping"})", R"({"id":"a b","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":"","method":"ping"})", R"({"id":"","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":-7,"method":"ping"})", R"({"id":-7,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        // params that are neither an object nor an array.
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":"quarn_run"})",
         R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":null})",
         R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":3,"jsonrpc":"2.0"})"},
        // Without an id a message is a notification: never answered, nothing run.
        {R"({"jsonrpc":"2.0","method":"ping"})", ""},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"quarn_survey"}})", ""},
        {R"({"jsonrpc":"2.0","method":"no/such/method"})", ""},
        // One that cannot be a request is answered all the same.
        {R"({"jsonrpc":"2.0","method":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":null,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<std::string> lines =
            serve_lines(project, c.line + "\n" + R"({"id":2,"method":"ping"})" + "\n");
        std::vector<std::string> expected;
        // No reply line is expected for a notification, only the pong.
        if (!c.reply.empty()) expected.push_back(c.reply);
        expected.emplace_back(kPong2);
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(McpHostile, LinesOfManySmallValuesAreRefusedWithoutBuildingThemAndTheServerGoesOn) {
    const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    const std::string not_a_request =
        R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":null,"jsonrpc":"2.0"})";
    // n copies of `item` joined by commas; reserve makes room for them and their commas once.
    const auto repeated = [](std::string_view item, std::size_t n) {
        std::string out;
        out.reserve(n * (item.size() + 1));
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) out += ',';
            out += item;
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string line;
        std::string reply;
    };
    // 8 << 19 is 4,194,304 copies of "{}", 8 MiB of braces before the commas.
    const Case cases[] = {
        {"8 MiB of empty objects", R"({"x":[)" + repeated("{}", 8 << 19) + "]}", parse_error},
        {"empty arrays in a request", R"({"id":1,"method":"ping","params":{"pad":[)" + repeated("[]", 200'000) + "]}}",
         parse_error},
        {"numbers in a request", R"({"id":1,"method":"ping","params":{"pad":[)" + repeated("0", 200'000) + "]}}",
         parse_error},
        {"keys in a request",
         R"({"id":1,"method":"ping","params":{)" +
             [&] {
                 // Keys "0" to "119999", each mapped to 0.
                 std::string keys;
                 for (int i = 0; i < 120'000; ++i) keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
                 return keys;
             }() +
             "}}",
         parse_error},
        // (bench/mcp_limits.cpp measures a million)
        {"a batch of many requests", "[" + repeated(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 200'000) + "]",
         not_a_request},
        {"a broken batch", "[" + repeated("{}", 1'000) + ",]", parse_error},
        // Below the bound a request is answered as ever.
        {"a request of many values", R"({"id":1,"method":"ping","params":{"pad":[)" + repeated("{}", 90'000) + "]}}",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines =
            serve_lines(project, c.line + "\n" + R"({"id":2,"method":"ping"})" + "\n");
        // Both the case's reply and the pong must come, in that order.
        EXPECT_EQ(lines, (std::vector<std::string>{c.reply, kPong2}));
    }
}

// The text of a tools/call or resources/read reply's one content item, or
// its error message.
std::string reply_text(const std::string& line) {
    // json::parse throws on a line that is not JSON, which fails the calling test.
    const json reply = json::parse(line);
    if (reply.contains("error")) return "error: " + reply["error"]["message"].get<std::string>();
    const json& result = reply["result"];
    // A tools/call reply has `content` and a resources/read reply `contents`; the first item's
    // text is used.
    return (result.contains("content") ? result["content"] : result["contents"])[0]["text"].get<std::string>();
}

TEST_F(McpHostile, PathsAToolIsGivenAndLinksItReadsThroughStayInsideTheProject) {
    TempDir outside;
    outside.write("lib.rs", "pub fn outside_secret() {}\n");
    // src/vendored and src/linked.rs lead from inside the sources to outside; `out` at the project
    // root leads there too.
    fs::create_symlink(outside.path(), project.path() / "src" / "vendored");
    fs::create_symlink(outside.path() / "lib.rs", project.path() / "src" / "linked.rs");
    fs::create_symlink(outside.path(), project.path() / "out");
    // "no reply" stands in when the server does not give exactly one line.
    const auto survey = [&](const json& paths) {
        const json call = {{"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", "quarn_survey"}, {"arguments", {{"paths", paths}}}}}};
        const std::vector<std::string> lines = serve_lines(project, call.dump() + "\n");
        return lines.size() == 1 ? reply_text(lines[0]) : "no reply";
    };
    // The outside directory by absolute path, by "../" and its name, through each link, through a
    // "..", and the roots "/" and "..".
    for (const std::string& path : {outside.path().string(), std::string("../") + outside.path().filename().string(),
                                    std::string("out"), std::string("out/lib.rs"), std::string("src/vendored/lib.rs"),
                                    std::string("src/../out"), std::string("/"), std::string("..")}) {
        SCOPED_TRACE(path);
        // "src" beside the bad path: the whole call is refused even with one valid path in it.
        const std::string text = survey(json::array({"src", path}));
        EXPECT_THAT(text, HasSubstr("error: the path " + path + " resolves to "));
        EXPECT_THAT(text, HasSubstr(", outside the project root " + project.path().string()));
        EXPECT_THAT(text, Not(HasSubstr("outside_secret")));
    }
    // Inside the project, links that lead out are passed over, given paths
    // or the specs' own sources alike.
    for (const json& paths : {json::array({"src"}), json::array({"."}), json::array()}) {
        SCOPED_TRACE(paths.dump());
        const std::string text = survey(paths);
        EXPECT_THAT(text, HasSubstr("inside_function"));
        EXPECT_THAT(text, Not(HasSubstr("outside_secret")));
    }

    // Resources and tools that read the specs, the manifest and the results.
    outside.write("secret.quarn.md", "# Secret\n\n## Vault\n\n- **MUST** hide the outside secret\n");
    outside.write("quarn-gen/manifest.toml", kOutsideManifest);
    outside.write("results/latest.json", R"({"results":["outside secret"]})");
    // Resources get ids 1 to 5 in the order listed, tools 6 to 9.
    const auto read_all = [&] {
        std::string input;
        int id = 0;
        for (const std::string uri : {"quarn://specs", "quarn://specs/secret", "quarn://coverage", "quarn://manifest",
                                      "quarn://results/latest"}) {
            input += json{{"id", ++id}, {"method", "resources/read"}, {"params", {{"uri", uri}}}}.dump() + "\n";
        }
        for (const std::string tool : {"quarn_check", "quarn_status", "quarn_generate", "quarn_audit"}) {
            input += json{{"id", ++id}, {"method", "tools/call"}, {"params", {{"name", tool}}}}.dump() + "\n";
        }
        return serve_lines(project, input);
    };
    struct Link {
        std::string name;
        fs::path at;
        fs::path target;
        std::vector<int> refused;  // the replies (by id) that must be refusals
    };
    // 1 to 3 read the specs and 6 to 9 are the tools; 4 (manifest) and 5 (results) join only for
    // the links that lead there.
    const Link links[] = {
        {"a spec file", "quarn/secret.quarn.md", outside.path() / "secret.quarn.md", {1, 2, 3, 6, 7, 8, 9}},
        {"a directory of specs", "quarn/ext", outside.path(), {1, 2, 3, 6, 7, 8, 9}},
        {"a relative link to specs",
         "quarn/rel.quarn.md",
         fs::path("../../") / outside.path().filename() / "secret.quarn.md",
         {1, 2, 3, 6, 7, 8, 9}},
        // Both lie in the specs root, so the spec walk is refused too.
        {"the generated tests", "quarn/quarn-gen", outside.path() / "quarn-gen", {1, 2, 3, 4, 6, 7, 8, 9}},
        {"the results", "quarn/results", outside.path() / "results", {1, 2, 3, 5, 6, 7, 8, 9}},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        // One link at a time, removed at the end of the round, so each row sees only its own link.
        fs::create_symlink(link.target, project.path() / link.at);
        const std::vector<std::string> lines = read_all();
        // Nine requests, nine replies, refusals included.
        ASSERT_EQ(lines.size(), 9u);
        for (int id = 1; id <= 9; ++id) {
            const std::string text = reply_text(lines[static_cast<std::size_t>(id - 1)]);
            const bool refused = std::find(link.refused.begin(), link.refused.end(), id) != link.refused.end();
            if (refused) {
                EXPECT_THAT(text, HasSubstr("resolves to " + outside.path().string())) << id;
                EXPECT_THAT(text, HasSubstr("outside the project root " + project.path().string())) << id;
            }
            // Whether refused or not, no reply carries text from the outside directory.
            EXPECT_THAT(text, Not(HasSubstr("outside secret"))) << id;
            EXPECT_THAT(text, Not(HasSubstr("gone::sec::must_x"))) << id;
        }
        fs::remove(project.path() / link.at);
    }
}

}  // namespace
}  // namespace quarn::e2e
