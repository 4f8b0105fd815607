#pragma once

// A throw-away git repository holding a quarn project whose one test passes
// up to some commit and fails after it, for the debug command tests.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e_util.hpp"
#include "support/spawn.hpp"
#include "support/tree_snapshot.hpp"

extern char** environ;

namespace quarn::e2e {

inline constexpr const char* kBisectClause = "pay::refunds::must_refund";
inline constexpr const char* kBisectTest = "tests/pay/refunds/must_refund_test.py";

class GitProject {
public:
    GitProject() {
        // The repository lives one level down, so the runner script and the
        // git home stay outside it.
        env_ = {{"GIT_CONFIG_NOSYSTEM", "1"},
                {"HOME", (dir_.path() / "home").string()},
                {"XDG_CONFIG_HOME", (dir_.path() / "home").string()},
                {"GIT_AUTHOR_NAME", "Dev"},
                {"GIT_AUTHOR_EMAIL", "dev@example.com"},
                {"GIT_COMMITTER_NAME", "Dev"},
                {"GIT_COMMITTER_EMAIL", "dev@example.com"},
                {"GIT_CEILING_DIRECTORIES", dir_.path().string()}};
        std::filesystem::create_directories(dir_.path() / "home");
        std::filesystem::create_directories(repo());
        // Passes or fails by the test file's content; sleeps first when asked
        // to, so a test can interrupt a probe.
        dir_.write("check.sh",
                   "f=tests/pay/refunds/must_refund_test.py\n"
                   "if [ -n \"$QUARN_E2E_MARK\" ]; then : > \"$QUARN_E2E_MARK\"; sleep 2; fi\n"
                   "if grep -q FAIL \"$f\"; then s=Failed; else s=Passed; fi\n"
                   "printf '{\"results\": [{\"clause_id\": \"pay::refunds::must_refund\", \"status\": \"%s\", "
                   "\"duration\": {\"secs\": 0, \"nanos\": 0}, \"details\": {\"failure_message\": \"refund was "
                   "%s\"}}], \"total_duration\": {\"secs\": 0, \"nanos\": 0}}\\n' \"$s\" \"$s\"\n");
        git({"init", "-q", "-b", "main"});
        write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n\n[runner.probe]\ncommand = \"sh " +
                                (dir_.path() / "check.sh").string() +
                                "\"\ntest_dir = \"tests\"\nformat = \"quarn-json\"\nfile_extensions = [\"py\"]\n"
                                "available_check = \"sh\"\n");
        write("quarn/pay.quarn.md",
              "# Pay\n\nsource: src/pay.py\n\n## Refunds\n\n- **MUST** refund the whole amount\n");
        write(".gitignore", "*.local\n");
    }

    [[nodiscard]] std::filesystem::path repo() const { return dir_.path() / "repo"; }
    [[nodiscard]] std::filesystem::path outside() const { return dir_.path(); }

    void write(const std::string& relative, const std::string& text) const { dir_.write("repo/" + relative, text); }

    std::string git(const std::vector<std::string>& args) const {
        common::ProcessSpec spec;
        spec.program = "git";
        spec.args = args;
        spec.working_dir = repo();
        spec.env = env();
        const common::ProcessOutput out = common::run_process(spec);
        if (!out.success()) throw std::runtime_error("git failed: " + out.stderr_text);
        return out.stdout_text;
    }

    // Commits c0..c{n-1}; the test passes before `first_bad` and fails from
    // it on.
    void make_history(int n, int first_bad) {
        for (int i = 0; i < n; ++i) {
            write("src/pay.py", "def refund(amount):\n    return amount - " + std::to_string(i) + "\n");
            write(kBisectTest, i < first_bad ? "PASS\n" : "FAIL\n");
            git({"add", "-A"});
            git({"commit", "-q", "-m", "c" + std::to_string(i)});
        }
    }

    // Uncommitted work of every kind, and an older stash entry.
    void make_user_changes() {
        write("old.txt", "older stash\n");
        git({"stash", "push", "-q", "--include-untracked", "-m", "older"});
        write("src/pay.py", "work in progress\n");
        write("staged.txt", "staged\n");
        git({"add", "staged.txt"});
        write("staged.txt", "staged, then edited\n");
        write("notes.txt", "untracked\n");
        write("settings.local", "ignored\n");
        write("keys/id.pem", "private\n");
        std::filesystem::permissions(repo() / "keys/id.pem",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::permissions(repo() / "keys", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(repo() / "logs/empty");
    }

    // Everything a bisect must leave as it found it.
    [[nodiscard]] std::string snapshot() const {
        std::string s;
        s += "HEAD " + git({"rev-parse", "--symbolic-full-name", "HEAD"});
        s += "commit " + git({"rev-parse", "HEAD"});
        s += "status\n" + git({"status", "--porcelain=v1", "--untracked-files=all", "--ignored"});
        s += "staged\n" + git({"diff", "--cached"});
        s += "unstaged\n" + git({"diff"});
        s += "stash\n" + git({"stash", "list", "--format=%H %gs"});
        return s + test_support::work_tree_files_text(repo());
    }

    [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> env() const { return env_; }

    [[nodiscard]] RunResult quarn(const std::vector<std::string>& args) const {
        RunOptions options;
        options.cwd = repo();
        options.env = env();
        return run_quarn(args, options);
    }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

// A quarn process started in the background, its output going to files, so
// a test can signal it while it runs.
class BackgroundQuarn {
public:
    // `launcher`, when given, is a program (with its arguments) that quarn is
    // started through, such as nohup.
    BackgroundQuarn(const GitProject& project, const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> extra_env, bool own_group,
                    const std::vector<std::string>& launcher = {})
        : out_(project.outside() / "bg.out"), err_(project.outside() / "bg.err") {
        auto overlay = project.env();
        overlay.insert(overlay.end(), extra_env.begin(), extra_env.end());
        test_support::ExecStrings envp(test_support::environment_with(overlay));
        std::vector<std::string> words = launcher;
        for (const std::string& word : test_support::command_line(QUARN_BINARY, args)) words.push_back(word);
        test_support::ExecStrings argv(words);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (own_group) {
            posix_spawnattr_setpgroup(&attr, 0);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        }
        const int rc = test_support::spawn_to_files(pid_, argv.data(), envp.data(), project.repo(), out_, err_, &attr);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw std::runtime_error("cannot start quarn");
    }

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Whether the process has ended (and been reaped) already.
    [[nodiscard]] bool exited() {
        if (done_) return true;
        done_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return done_;
    }

    // Waits for the exit; the status, or -1 when a signal ended it.
    RunResult wait() {
        int status = status_;
        while (!done_ && ::waitpid(pid_, &status, 0) < 0) {
        }
        done_ = true;
        return exit_result(status, read_text(out_), read_text(err_));
    }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

}  // namespace quarn::e2e
