// The binary against hostile input and hostile moments: identifiers that try
// to leave the test directory, files that are not regular files, results that
// cannot be parsed, and signals while the runner works.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_util.hpp"

extern char** environ;

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A project whose runner is a shell script of the test's choosing, with its
// own temporary directory.
class ScriptProject : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        fs::create_directories(dir.path() / "tmp");
        dir.write("specs/s.quarn.md", "# S\n\n## Part\n\n- **MUST** work\n");
        dir.write("gen/s/part/must_work_test.sh", "true\n");
    }

    void write_project(const std::string& script, const std::string& extra_settings = "") {
        dir.write("runner.sh", script);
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
    write_project("true\n");
    dir.write("secret/key_test.rs", "top secret\n");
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
    ASSERT_EQ(::mkfifo((dir.path() / "gen/s/part_test.py").c_str(), 0600), 0);
    const RunResult r = dir.run({"inspect", "s::part::must_work"}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: not a regular file\n");
}

TEST_F(ScriptProject, AManifestLinkThatLeadsOutOfTheProjectIsNotWritten) {
    write_project("true\n");
    const std::string outside_text = "[\"gone::sec::must_x\"]\nclause_hash = \"1111111111111111\"\nsource_hash = \"\"\n"
                                     "generated_at = \"2024-01-01T00:00:00Z\"\nmodel = \"agent\"\n";
    TempDir outside;
    const fs::path victim = outside.write("manifest.toml", outside_text);
    fs::create_symlink(victim, dir.path() / "gen" / "manifest.toml");
    const RunResult r = dir.run({"generate", "--check"}, options());
    EXPECT_EQ(r.status, 1) << r.err;  // the clause's test is stale
    EXPECT_THAT(r.err, HasSubstr("warning: not writing manifest " + (dir.path() / "gen" / "manifest.toml").string() +
                                 ": it leads outside the project root"));
    EXPECT_EQ(outside.read("manifest.toml"), outside_text);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "gen" / "manifest.toml"));
}

TEST_F(ScriptProject, AConfigurationThatIsNotARegularFileIsAConfigurationError) {
    write_project("true\n");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.toml").c_str(), 0600), 0);
    for (const std::string path : {"fifo.toml", "/dev/zero"}) {
        const RunResult r = dir.run({"--config", path, "check"}, options());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: failed to read " + path + ": not a regular file\n");
    }
}

TEST_F(ScriptProject, AConfigurationErrorAtANulByteIsPrintedWhole) {
    std::string config = "[project]\nname = \"h";
    config += '\0';
    config += "\"\n";
    dir.write("quarn.toml", config);
    const RunResult r = dir.run({"check"}, options());
    EXPECT_EQ(r.status, 1);
    // The quoted line shows the NUL as a control picture, and the caret and
    // the reason after it are not lost.
    EXPECT_EQ(r.err.find('\0'), std::string::npos);
    EXPECT_THAT(r.err, HasSubstr("2 | name = \"h\u2400\"\n  |          ^\n"));
    EXPECT_GT(r.err.size(), r.err.find("^\n") + 3) << "the reason follows the caret";
}

TEST_F(ScriptProject, ARunWhoseResultsCannotBeParsedFails) {
    // Exit 0 with a malformed result file: no result, yet no pass.
    write_project("printf '<testsuite><testcase name=\"x\"' > \"$1\"\n");
    const RunResult r = dir.run({"run", "--color", "never"}, options());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("runner sh: cannot parse results from "));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

TEST_F(ScriptProject, AnOutputPathThatIsAFifoDoesNotHang) {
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
    std::vector<std::string> words = {QUARN_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"TMPDIR=" + tmp.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (cwd / "quarn.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (cwd / "quarn.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Whatever the test itself inherited, quarn starts with the default
    // actions for the signals under test.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signo);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, QUARN_BINARY, &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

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
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

pid_t read_pid(const fs::path& path) {
    std::ifstream in(path);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

// The runner, and the program it runs in the foreground, report their ids and
// then work for a long time.
constexpr const char* kLongRunner =
    "sh -c 'echo $$ > worker.pid.new && mv worker.pid.new worker.pid && exec sleep 300'\n"
    "echo done > runner.finished\n";

TEST_F(ScriptProject, SignalsDuringRunStopTheRunnerTreeAndCleanUp) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        fs::remove(dir.path() / "worker.pid");
        write_project(kLongRunner);
        const pid_t quarn = start_quarn(dir.path(), {"run"}, dir.path() / "tmp");
        ASSERT_GT(quarn, 0);
        ASSERT_TRUE(wait_for([&] { return fs::exists(dir.path() / "worker.pid"); }));
        const pid_t worker = read_pid(dir.path() / "worker.pid");
        ASSERT_FALSE(fs::is_empty(dir.path() / "tmp")) << "the temporary result file exists while the runner works";

        ASSERT_EQ(::kill(quarn, signo), 0);
        EXPECT_EQ(exit_status_of(quarn), 128 + signo);
        EXPECT_TRUE(wait_for([&] { return process_ended(worker); }, 10s)) << "the runner's child was left running";
        EXPECT_FALSE(fs::exists(dir.path() / "runner.finished")) << "the runner itself got the signal";
        EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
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

}  // namespace
}  // namespace quarn::e2e
