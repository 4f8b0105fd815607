#include "analysis/bisect.hpp"

#include <unistd.h>

#include <optional>
#include <set>

#include <fmt/format.h>

#include "analysis/clause_path.hpp"
#include "analysis/probe.hpp"
#include "analysis/repo_guard.hpp"
#include "common/error.hpp"
#include "common/interrupt.hpp"
#include "common/unicode.hpp"

namespace quarn::analysis {

namespace {

namespace fs = std::filesystem;

enum class Outcome { Passing, Failing, Error };

constexpr const char* kDefaultRange = "HEAD~20..HEAD";

void check_range(const std::string& range) {
    if (range.find('\0') != std::string::npos) throw Error("invalid range: it contains a NUL byte");
    if (range.starts_with("-")) {
        throw Error("invalid range \"" + range + "\": a revision range cannot begin with \"-\"");
    }
}

std::vector<CommitInfo> commit_list(const Git& git, const std::optional<std::string>& range) {
    // The range comes after --end-of-options so git never reads it as an
    // option, and before "--" so it is never taken for a path.
    const GitResult log =
        git.run({"log", kLogFormat, "--reverse", "--end-of-options", range.value_or(kDefaultRange), "--"});
    if (log.outcome == GitOutcome::StartFailed) throw Error(log.start_error);
    if (log.ok()) return parse_log(log.out);
    const GitResult fallback = git.run({"log", "--max-count=20", kLogFormat, "--reverse"});
    if (fallback.outcome == GitOutcome::StartFailed) throw Error(fallback.start_error);
    if (!fallback.ok()) throw Error("Failed to get git log");
    return parse_log(fallback.out);
}

// Where git's directory lies below the top of the work tree: "" at the top,
// else the relative path with a trailing "/".
std::string directory_prefix(const Git& git) {
    const GitResult r = git.run({"rev-parse", "--show-prefix"});
    return r.ok() ? std::string(common::trim(r.out)) : std::string();
}

// The process's working directory, entered again by its path: a probe whose
// commit lacks that directory removes it, and the checkout back makes a new
// one in its place.
class WorkingDirectory {
public:
    WorkingDirectory() {
        std::error_code ec;
        path_ = fs::current_path(ec);
    }
    ~WorkingDirectory() { reenter(); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    void reenter() const {
        if (!path_.empty()) (void)::chdir(path_.c_str());
    }

private:
    fs::path path_;
};

class Bisection {
public:
    Bisection(const std::string& clause_id, ProbeRunner& runner, const Git& git, const StartingPosition& start,
              fs::path top, std::set<std::string> head_files, common::WarningSink warn)
        : clause_id_(clause_id),
          runner_(runner),
          git_(git),
          start_(start),
          top_(std::move(top)),
          repo_git_(git.at(top_)),
          prefix_(directory_prefix(git)),
          head_files_(std::move(head_files)),
          modes_(record_work_tree_modes(repo_git_, top_)),
          warn_(std::move(warn)) {}

    // The index of the breaking commit.
    std::size_t search(const std::vector<CommitInfo>& commits) {
        std::size_t low = 0;
        std::size_t high = commits.size() - 1;
        std::size_t candidate = high;
        while (low < high) {
            stop_if_interrupted();
            const std::size_t mid = low + (high - low) / 2;
            const Outcome outcome = probe(commits[mid]);
            stop_if_interrupted();
            if (outcome == Outcome::Passing) {
                low = mid + 1;
            } else {
                candidate = mid;
                high = mid;
            }
        }
        return candidate;
    }

    [[nodiscard]] bool found_any_test() const { return found_any_test_; }
    // Probes that got as far as looking for the clause's test.
    [[nodiscard]] int looked_for_test() const { return looked_for_test_; }
    [[nodiscard]] int probes() const { return probes_; }

private:
    void stop_if_interrupted() const {
        if (const int signo = common::InterruptForwarding::received()) {
            throw Error(fmt::format("bisect interrupted by {}; the repository is back at {} with your changes",
                                    common::signal_name(signo), start_.display()));
        }
    }

    Outcome probe(const CommitInfo& commit) {
        ++probes_;
        // Refuses, before anything is checked out, when the tree stays dirty.
        std::optional<std::string> stash = stash_for_probe(repo_git_, start_, &modes_, top_);
        ProbeRestore restore(repo_git_, start_, stash, warn_, &modes_, top_);
        const Outcome outcome = run_probe(commit);
        restore.restore("commit " + short_hash(commit.hash));
        working_dir_.reenter();
        return outcome;
    }

    Outcome run_probe(const CommitInfo& commit) {
        const std::string shown = short_hash(commit.hash);
        const std::optional<std::set<std::string>> probe_files = tracked_files(repo_git_, top_, commit.hash);
        if (!probe_files) {
            warn_(fmt::format("could not list the files of commit {}; it counts as an error probe", shown));
            return Outcome::Error;
        }
        if (!prefix_.empty()) {
            const auto below = probe_files->lower_bound(prefix_);
            if (below == probe_files->end() || !below->starts_with(prefix_)) {
                // The directory the test is looked up from does not exist at
                // this commit, so neither does the test; checking it out would
                // remove the directory the user is working in.
                ++looked_for_test_;
                return Outcome::Passing;
            }
        }
        if (std::optional<std::string> in_the_way = ignored_file_in_the_way(top_, head_files_, *probe_files)) {
            warn_(fmt::format("checking out commit {} would overwrite the ignored file {}, which that commit "
                              "tracks; the commit is not checked out and counts as an error probe",
                              shown, *in_the_way));
            return Outcome::Error;
        }
        if (common::InterruptForwarding::received() != 0) return Outcome::Error;

        const GitResult checkout = repo_git_.run({"checkout", commit.hash});
        if (!checkout.ok()) {
            warn_(fmt::format("could not check out commit {}, which counts as an error probe: {}", shown,
                              checkout.failure_text()));
            return Outcome::Error;
        }
        // Taken after the checkout: what it leaves untracked (a submodule's
        // checkout that this commit does not track) is the user's, not the test's.
        const std::optional<std::vector<std::string>> untracked_before = untracked_paths(repo_git_, top_);

        const Outcome outcome = run_test(commit);

        // Put the probed tree back as it was checked out, so nothing the test
        // left behind follows the user back to their branch.
        const GitResult head = repo_git_.run({"rev-parse", "-q", "--verify", "HEAD"});
        if (head.ok() && common::trim(head.out) == commit.hash) {
            (void)repo_git_.run({"reset", "-q", "--hard"});
            if (untracked_before) {
                if (const auto untracked_after = untracked_paths(repo_git_, top_)) {
                    remove_new_untracked(top_, *untracked_before, *untracked_after);
                }
            }
        }
        return outcome;
    }

    Outcome run_test(const CommitInfo& commit) {
        const fs::path test_dir = probe_test_dir(git_.dir());
        ++looked_for_test_;
        std::optional<FoundTest> found = find_probe_test(git_.dir(), test_dir, clause_id_, runner_.name());
        if (!found) return Outcome::Passing;
        found_any_test_ = true;
        if (found->layout == TestLayout::Generated && !warned_generated_) {
            warned_generated_ = true;
            warn_(fmt::format("clause {} has no test file of its own at commit {}; using the generated test "
                              "file {}",
                              clause_id_, short_hash(commit.hash), (test_dir / found->test.file_path).string()));
        }
        run::RunResult result;
        try {
            result = runner_.run(found->test, git_.path(test_dir));
        } catch (const std::exception&) {
            return Outcome::Error;
        }
        // Of several results (a test's cases, subtests, parametrised runs) a
        // failure stands, as in every report of the run: a passing case
        // beside it is no pass of the clause's test.
        bool any = false;
        bool passed = false;
        for (const run::TestResult& r : result.results) {
            if (r.clause_id != clause_id_) continue;
            any = true;
            if (r.status == run::TestStatus::Failed || r.status == run::TestStatus::Errored) return Outcome::Failing;
            if (r.status == run::TestStatus::Passed) passed = true;
        }
        return passed || !any ? Outcome::Passing : Outcome::Failing;
    }

    const std::string& clause_id_;
    ProbeRunner& runner_;
    const Git& git_;
    const StartingPosition& start_;
    fs::path top_;
    // Every git command of the search runs at the top of the work tree, which
    // no checkout removes; the clause's test is still looked up from `git_`'s
    // directory.
    Git repo_git_;
    std::string prefix_;  // of `git_`'s directory below the top, "" or ending in "/"
    WorkingDirectory working_dir_;
    std::set<std::string> head_files_;
    WorkTreeModes modes_;
    common::WarningSink warn_;
    bool found_any_test_ = false;
    int looked_for_test_ = 0;
    int probes_ = 0;
    bool warned_generated_ = false;
};

}  // namespace

BisectResult bisect_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs, ProbeRunner& runner,
                           const BisectOptions& options, const Git& git) {
    (void)specs;
    const common::WarningSink& warn = options.warn;

    // Both are checked before any git command runs.
    (void)checked_clause_parts(clause_id);
    if (options.range) check_range(*options.range);

    const StartingPosition start = read_starting_position(git);
    const std::vector<CommitInfo> commits = commit_list(git, options.range);
    if (commits.empty()) throw Error("No commits found in the specified range");
    if (commits.size() == 1) {
        // Nothing was checked out; this only re-asserts the starting position.
        (void)git.run(start.branch_ref ? std::vector<std::string>{"checkout", start.display(), "--"}
                                       : std::vector<std::string>{"checkout", "--detach", start.commit, "--"});
        return {clause_id, commits.front(), "Only one commit in range"};
    }

    const fs::path top = check_repository_ready(git);
    std::optional<std::set<std::string>> head_files = tracked_files(git, top, start.commit);
    if (!head_files) throw Error("could not list the files tracked at " + start.display());
    check_stash_round_trip(git, top, *head_files);

    // SIGINT, SIGTERM and SIGHUP only stop the search between steps, so the
    // repository is put back first; one ignored at the start (nohup) stays
    // ignored. A caller that forwards them already (the MCP server, around
    // each request) keeps its own guard.
    std::optional<common::InterruptForwarding> interrupts;
    if (!common::interrupts_forwarded()) interrupts.emplace();
    Bisection bisection(clause_id, runner, git, start, top, std::move(*head_files), warn);
    const std::size_t index = bisection.search(commits);
    check_out_start(git.at(top), start, std::nullopt, "bisecting");
    std::optional<std::string> untested;
    if (!bisection.found_any_test() && bisection.looked_for_test() > 0) {
        if (bisection.looked_for_test() == bisection.probes()) {
            untested = fmt::format("no test file for clause {} was found at any probed commit, so every probe "
                                   "counted as passing and the result is the newest commit of the range",
                                   clause_id);
        } else {
            untested = fmt::format("no test file for clause {} was found at any probed commit that could be "
                                   "checked out; those probes counted as passing",
                                   clause_id);
        }
        warn(*untested);
    }

    const CommitInfo& breaking = commits[index];
    const GitResult diff = git.run({"diff-tree", "--no-commit-id", "-r", "--stat", breaking.hash});
    std::string summary =
        diff.ok() ? std::string(common::trim(diff.out)) : std::string("Unable to retrieve diff summary");
    return {clause_id, breaking, std::move(summary), std::move(untested)};
}

}  // namespace quarn::analysis
