/*
 * A temporary git repository for the bisect tests. The constructor isolates git from the machine's
 * configuration through environment variables and initialises main. write and commit_all build the
 * history, and snapshot captures the state a bisect must leave unchanged.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace quarn::analysis::testing {

// A throw-away git repository that does not depend on the machine's git
// configuration.
class GitRepo {
public:
    // setenv changes the whole process's environment, so these values, including HOME set to this
    // repository's directory, also apply to later GitRepo objects and to git run by the code under
    // test.
    GitRepo() {
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::setenv("GIT_AUTHOR_NAME", "Dev", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "dev@example.com", 1);
        ::setenv("GIT_COMMITTER_NAME", "Dev", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "dev@example.com", 1);
        git({"init", "-q", "-b", "main"});
        git({"config", "user.name", "Dev"});
        git({"config", "user.email", "dev@example.com"});
    }

    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

    void write(const std::string& relative, const std::string& content) const { dir_.write(relative, content); }

    [[nodiscard]] std::string read(const std::string& relative) const { return common::read_file(path() / relative); }

    // Runs git in the repository; throws when it fails.
    std::string git(const std::vector<std::string>& args) const {
        // run returns failures as they are, while git throws on them.
        const common::ProcessOutput out = run(args);
        if (!out.success()) throw std::runtime_error("git failed: " + out.stderr_text);
        return out.stdout_text;
    }

    [[nodiscard]] common::ProcessOutput run(const std::vector<std::string>& args) const {
        common::ProcessSpec spec;
        spec.program = "git";
        spec.args = args;
        spec.working_dir = path();
        return common::run_process(spec);
    }

    void commit_all(const std::string& message) {
        // -A also stages deletions and new files.
        git({"add", "-A"});
        // --allow-empty still records a commit when nothing changed.
        git({"commit", "-q", "--allow-empty", "-m", message});
    }

    // Everything a bisect must leave as it found it.
    [[nodiscard]] std::string snapshot() const {
        std::string s;
        // run rather than git, because symbolic-ref -q exits non-zero on a detached HEAD; the line
        // is then empty, which tells detached from attached.
        s += "HEAD " + run({"symbolic-ref", "-q", "HEAD"}).stdout_text;
        s += "commit " + git({"rev-parse", "HEAD"});
        // --untracked-files=all and --ignored bring untracked and ignored files into the
        // comparison.
        s += "status\n" + git({"status", "--porcelain=v1", "--untracked-files=all", "--ignored"});
        s += "staged\n" + git({"diff", "--cached"});
        s += "unstaged\n" + git({"diff"});
        s += "stash\n" + git({"stash", "list", "--format=%H %gs"});
        return s + test_support::work_tree_files_text(path());
    }

private:
    quarn::test_support::TempDir dir_;
};

}  // namespace quarn::analysis::testing
