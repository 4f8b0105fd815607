/*
 * Drives bisect_clause against real throw-away repositories built by GitRepo, with FileRunner as
 * the probe, and against FakeGit or ScriptedRepo where a git failure has to be scripted. Each
 * real-repository test follows the same steps. It builds a history with make_history, takes a
 * snapshot and runs the search through the bisect helper. It then checks the blamed commit, the
 * probe order FileRunner recorded and the warnings, and that the snapshot is unchanged afterwards.
 * Scripted tests instead read the recorded git argument lists to show which commands ran, or never
 * ran, before a refusal or a failed restore.
 */
#include "analysis/bisect.hpp"

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unicode.hpp"
#include "fake_git.hpp"
#include "git_repo.hpp"

namespace quarn::analysis {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeGit;
using testing::GitRepo;
using ::testing::HasSubstr;
using namespace std::string_literals;

constexpr const char* kClause = "pay::refunds::must_refund";
// Relative to the repository root; make_history writes it by default, and its content at each
// commit decides whether the clause passes there.
constexpr const char* kTestFile = "tests/pay/refunds/must_refund_test.py";

// Passes or fails by the test file's content, and records which commit
// (by subject) each probe ran at.
class FileRunner final : public ProbeRunner {
public:
    // name() reports the given name to bisect; the generated-layout test passes "rust" instead of
    // the default.
    explicit FileRunner(const GitRepo& repo, std::string name = "python") : repo_(repo), name_(std::move(name)) {}

    // Bisect has already checked out the probed commit, so the subject of HEAD at this moment
    // names it; trim drops git's trailing newline.
    run::RunResult run(const ProbeTest& test, const fs::path& test_dir) override {
        probes.push_back(std::string(common::trim(repo_.git({"log", "-1", "--format=%s"}))));
        test_dirs.push_back(test_dir);
        // Lets a test act from inside a probe, for example to dirty the tree or raise a signal.
        if (on_run) on_run();
        run::TestResult r;
        r.clause_id = test.clause_id;
        // Any "FAIL" in the checked-out test content fails the clause, so make_history's
        // per-commit content sets the verdict.
        r.status = test.content.find("FAIL") != std::string::npos ? run::TestStatus::Failed : run::TestStatus::Passed;
        if (!passing_cases_first) return {{r}, {}};
        // The results of a test's cases that passed come before the test's own.
        run::TestResult passed_case;
        passed_case.clause_id = test.clause_id;
        // The two extra results share the clause id and come before the real one, so an earlier
        // entry must not decide the verdict.
        return {{passed_case, passed_case, r}, {}};
    }
    std::string name() const override { return name_; }

    std::vector<std::string> probes;
    std::vector<fs::path> test_dirs;
    std::function<void()> on_run;
    bool passing_cases_first = false;

private:
    const GitRepo& repo_;
    std::string name_;
};

// Commits c0..c{n-1}; the clause's test passes before `first_bad` and fails
// from it on.
void make_history(GitRepo& repo, int n, int first_bad, const std::string& test_file = kTestFile) {
    // Example: n=8, first_bad=4 gives c0..c3 with "PASS" and c4..c7 with "FAIL". first_bad=n gives
    // an all-passing history and first_bad=0 an all-failing one. Rewriting src/app.py each time
    // gives every commit a diff.
    for (int i = 0; i < n; ++i) {
        repo.write("src/app.py", "version = " + std::to_string(i) + "\n");
        repo.write(test_file, i < first_bad ? "PASS\n" : "FAIL\n");
        repo.commit_all("c" + std::to_string(i));
    }
}

// Options for a bisect that must end before it has anything to warn about.
BisectOptions unwarned() {
    BisectOptions options;
    // ADD_FAILURE records a non-fatal failure, so a stray warning fails the test while the rest of
    // its checks still run.
    options.warn = [](const std::string& message) { ADD_FAILURE() << "unexpected warning: " << message; };
    return options;
}

// Keeps the warn callback's messages beside the result, so a test can compare them with
// BisectResult::warning.
struct Bisected {
    BisectResult result;
    std::vector<std::string> warnings;
};

// Runs bisect_clause with {} as the second argument and a Git backed by real processes in the
// repository root. A missing range leaves bisect to its default. The warn lambda captures out by
// reference and is only called during bisect_clause, before out is returned.
Bisected bisect(const GitRepo& repo, ProbeRunner& runner, std::optional<std::string> range = std::nullopt,
                const std::string& clause = kClause) {
    common::SystemProcessRunner processes;
    Bisected out;
    BisectOptions options;
    options.range = std::move(range);
    options.warn = [&](const std::string& w) { out.warnings.push_back(w); };
    out.result = bisect_clause(clause, {}, runner, options, Git(processes, repo.path()));
    return out;
}

TEST(Bisect, FindsTheFirstFailingCommitWithTheSpecifiedProbeOrder) {
    GitRepo repo;
    make_history(repo, 8, 4);
    const std::string before = repo.snapshot();
    FileRunner runner(repo);

    const Bisected b = bisect(repo, runner);  // HEAD~20 does not exist: all 8 commits
    // The expected order matches halving with the lower middle. Of c0..c7, c3 passes, so c4..c7
    // remains; c5 fails, leaving c4..c5; c4 fails, so c4 is the first failing commit.
    EXPECT_THAT(runner.probes, ElementsAre("c3", "c5", "c4"));
    EXPECT_EQ(b.result.clause_id, kClause);
    EXPECT_EQ(b.result.breaking_commit.message, "c4");
    // The author comes from the fixed name and email GitRepo sets in the environment.
    EXPECT_EQ(b.result.breaking_commit.author, "Dev <dev@example.com>");
    EXPECT_THAT(b.result.diff_summary, HasSubstr("src/app.py"));
    // The runner is pointed at the tests directory of the repository root.
    EXPECT_EQ(runner.test_dirs.at(0), repo.path() / "tests");
    EXPECT_TRUE(b.warnings.empty());
    EXPECT_EQ(b.result.warning, std::nullopt);
    // Equal snapshots show that HEAD, the branch, index, stash list and files were all restored.
    EXPECT_EQ(repo.snapshot(), before);
}

// A clause's test whose cases are results of the clause too (subtests,
// parametrised cases) fails at a commit where any of its results failed,
// as every report of that run shows it, whatever passed beside it.
TEST(Bisect, AClauseFailsWhereAnyOfItsResultsFailed) {
    GitRepo repo;
    make_history(repo, 8, 4);
    FileRunner runner(repo);
    runner.passing_cases_first = true;
    const Bisected b = bisect(repo, runner);
    // Same order as the plain run: the passing entries placed before each real result change no
    // verdict.
    EXPECT_THAT(runner.probes, ElementsAre("c3", "c5", "c4"));
    EXPECT_EQ(b.result.breaking_commit.message, "c4");
}

TEST(Bisect, EveryProbeFailingGivesTheOldestCommitOfTheRange) {
    GitRepo repo;
    make_history(repo, 6, 0);
    FileRunner runner(repo);
    const Bisected b = bisect(repo, runner, "HEAD~4..HEAD");  // c2..c5
    // c2..c5 all fail, so no probe passes and the search ends at the oldest commit in the range.
    EXPECT_EQ(b.result.breaking_commit.message, "c2");
}

TEST(Bisect, ARangeOfOneCommitRunsNoProbe) {
    GitRepo repo;
    make_history(repo, 3, 1);
    FileRunner runner(repo);
    const Bisected b = bisect(repo, runner, "HEAD~1..HEAD");
    // A range holding only c2 is answered without running the runner, and a fixed sentence
    // replaces the diff.
    EXPECT_TRUE(runner.probes.empty());
    EXPECT_EQ(b.result.breaking_commit.message, "c2");
    EXPECT_EQ(b.result.diff_summary, "Only one commit in range");
}

TEST(Bisect, ARejectedRangeFallsBackToTheNewestCommits) {
    GitRepo repo;
    make_history(repo, 4, 2);
    FileRunner runner(repo);
    // An unknown ref makes the range unusable; the answer is still c2, the first failing commit of
    // the whole 4-commit history.
    EXPECT_EQ(bisect(repo, runner, "no-such-ref..HEAD").result.breaking_commit.message, "c2");
    // A range that names a file, not a revision, is not read as a path.
    EXPECT_EQ(bisect(repo, runner, "src/app.py").result.breaking_commit.message, "c2");
}

TEST(Bisect, BringsBackEveryKindOfUncommittedWork) {
    GitRepo repo;
    // Ignored files and an ignored directory must survive too; this .gitignore is committed with
    // c0.
    repo.write(".gitignore", "*.local\nbuild/\n");
    make_history(repo, 6, 3);
    // later/ exists only in c6, so checking out any older commit removes it.
    repo.write("later/x.txt", "only in the newest commit\n");
    repo.commit_all("c6");
    fs::permissions(repo.path() / "later", fs::perms::owner_all);  // the probes remove it
    repo.write("src/app.py", "work in progress\n");                // unstaged
    repo.write("staged.txt", "staged\n");
    repo.git({"add", "staged.txt"});
    repo.write("staged.txt", "staged, then edited\n");  // staged and unstaged
    repo.write("notes.txt", "untracked\n");
    repo.write("settings.local", "ignored\n");
    repo.write("build/out.o", "ignored dir\n");
    repo.write("old.txt", "older stash\n");
    repo.git({"stash", "push", "-q", "--include-untracked", "-m", "older"});
    // The older stash swept notes.txt away with old.txt, so it is written again as an untracked
    // file.
    repo.write("notes.txt", "untracked\n");
    // What a stash and its pop, or a checkout, would rewrite with default
    // modes or drop: private files and directories, tracked or not, and
    // directories that hold no file.
    repo.write("private/key.pem", "secret\n");
    fs::permissions(repo.path() / "private/key.pem", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(repo.path() / "private", fs::perms::owner_all);
    fs::permissions(repo.path() / "src/app.py", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(repo.path() / "tests", fs::perms::owner_all);
    fs::create_directories(repo.path() / "empty/inside");
    fs::create_directories(repo.path() / "private/empty");
    fs::create_directories(repo.path() / "src/empty");
    const std::string before = repo.snapshot();

    FileRunner runner(repo);
    // c3 is the first failing commit of c0..c6; what matters is the snapshot comparison that
    // follows.
    EXPECT_EQ(bisect(repo, runner).result.breaking_commit.message, "c3");
    EXPECT_EQ(repo.snapshot(), before);
}

TEST(Bisect, WhatTheTestLeavesBehindDoesNotFollowTheUserBack) {
    GitRepo repo;
    make_history(repo, 4, 2);
    repo.write("notes.txt", "mine\n");
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    // Each probe rewrites a file the user left untracked, creates an untracked directory and edits
    // a tracked file; none of this may reach the restored tree.
    runner.on_run = [&] {
        repo.write("notes.txt", "the test's\n");  // would block the stash pop
        repo.write("cache/run.log", "log\n");
        repo.write("src/app.py", "changed by the test\n");
    };
    EXPECT_EQ(bisect(repo, runner).result.breaking_commit.message, "c2");
    EXPECT_EQ(repo.snapshot(), before);
}

// A submodule's checkout, which the probed commits before it was added do
// not track, is the user's: it stays.
TEST(Bisect, ASubmoduleOlderCommitsLackKeepsItsCheckout) {
    GitRepo lib;
    lib.write("v.py", "V = 1\n");
    lib.commit_all("l1");
    GitRepo repo;
    make_history(repo, 4, 2);
    // -c protocol.file.allow=always lets git clone the submodule from a local path, which git may
    // otherwise refuse.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.path().string(), "libs/lib"});
    repo.commit_all("add the submodule");
    const std::string before = repo.snapshot();
    FileRunner runner(repo);

    EXPECT_EQ(bisect(repo, runner).result.breaking_commit.message, "c2");
    EXPECT_EQ(repo.snapshot(), before);
    // The submodule's files and its .git link are still present after probing c0..c3, none of
    // which track libs/lib.
    EXPECT_EQ(repo.read("libs/lib/v.py"), "V = 1\n");
    EXPECT_TRUE(fs::exists(repo.path() / "libs/lib/.git"));
}

TEST(Bisect, DetachedStartComesBackDetached) {
    GitRepo repo;
    make_history(repo, 5, 2);
    // HEAD is detached at c3, so the search covers c0..c3, and the restore must leave HEAD
    // detached rather than on main.
    repo.git({"checkout", "-q", "--detach", "HEAD~1"});
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    EXPECT_EQ(bisect(repo, runner).result.breaking_commit.message, "c2");
    EXPECT_EQ(repo.snapshot(), before);
}

TEST(Bisect, AProbeThatWouldOverwriteAnIgnoredFileIsAnErrorProbe) {
    GitRepo repo;
    repo.write("secret.env", "old tracked\n");
    make_history(repo, 1, 1);  // c0 tracks secret.env
    repo.git({"rm", "-q", "--cached", "secret.env"});
    repo.write(".gitignore", "secret.env\n");
    make_history(repo, 3, 0);  // c0..c2 again, all failing, secret.env ignored
    repo.write("secret.env", "the user's secret\n");
    const std::string before = repo.snapshot();

    FileRunner runner(repo);
    const Bisected b = bisect(repo, runner);  // probes the second c0, then the first (holds secret.env)
    // Trace over four commits: the lower middle is the second c0, which fails. The first c0 cannot
    // be checked out without replacing the ignored secret.env, so it becomes an error probe that
    // counts as failing, and the runner never runs for it.
    EXPECT_EQ(runner.probes.size(), 1u);
    EXPECT_EQ(b.result.breaking_commit.message, "c0");
    // rev-list ends its output with a newline; substr keeps the 40-character hash of the root
    // commit.
    EXPECT_EQ(b.result.breaking_commit.hash, repo.git({"rev-list", "--max-parents=0", "HEAD"}).substr(0, 40));
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_THAT(b.warnings[0], HasSubstr("would overwrite the ignored file secret.env"));
    EXPECT_EQ(repo.read("secret.env"), "the user's secret\n");
    EXPECT_EQ(repo.snapshot(), before);
}

TEST(Bisect, AFailedCheckoutIsAnErrorProbeWithAWarning) {
    GitRepo repo;
    make_history(repo, 4, 4);  // every test passes
    // A change that the stash does not see and that each checkout would
    // overwrite, so git refuses every checkout.
    repo.git({"update-index", "--assume-unchanged", "src/app.py"});
    repo.write("src/app.py", "the user's change\n");
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    const Bisected b = bisect(repo, runner);
    EXPECT_TRUE(runner.probes.empty());
    // Four commits, every checkout refused: c1 and then c0 each become error probes, which gives
    // c0 and exactly two warnings.
    EXPECT_EQ(b.result.breaking_commit.message, "c0");  // error probes count as failing
    ASSERT_EQ(b.warnings.size(), 2u);
    for (const std::string& w : b.warnings) {
        EXPECT_THAT(w, ::testing::StartsWith("could not check out commit "));
        EXPECT_THAT(w, HasSubstr("src/app.py"));
    }
    EXPECT_EQ(repo.snapshot(), before);
    EXPECT_EQ(repo.read("src/app.py"), "the user's change\n");
}

TEST(Bisect, WorksFromADirectoryThatSomeProbedCommitsLack) {
    GitRepo repo;
    make_history(repo, 3, 3, "elsewhere/x.py");  // c0..c2: no app/
    for (int i = 3; i < 6; ++i) {
        repo.write("app/" + std::string(kTestFile), i < 4 ? "PASS\n" : "FAIL\n");
        repo.commit_all("c" + std::to_string(i));
    }
    repo.write("app/notes.txt", "mine\n");
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    common::SystemProcessRunner processes;
    BisectOptions options;
    // Warnings are ignored here; only the result, the probes and the snapshot are checked.
    options.warn = [](const std::string&) {};
    // The probe of c2 removes app/, where the search started.
    const BisectResult r = bisect_clause(kClause, {}, runner, options, Git(processes, repo.path() / "app"));
    EXPECT_EQ(r.breaking_commit.message, "c4");
    // Trace over c0..c5: c2 is checked out first but runs no test, and the search moves to the
    // newer half. There c4 fails and c3 passes, leaving c4.
    EXPECT_THAT(runner.probes, ElementsAre("c4", "c3"));
    EXPECT_EQ(repo.snapshot(), before);
}

TEST(Bisect, FallsBackToTheGeneratedLayoutWithAWarning) {
    GitRepo repo;
    // Only the generated-layout path holds the test, so bisect finds c1 only by falling back to
    // it.
    make_history(repo, 4, 1, "quarn/quarn-gen/src/pay/refunds_test.rs");
    FileRunner runner(repo, "rust");
    const Bisected b = bisect(repo, runner);
    EXPECT_EQ(b.result.breaking_commit.message, "c1");
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_THAT(b.warnings[0], HasSubstr("clause pay::refunds::must_refund"));
    EXPECT_THAT(b.warnings[0], HasSubstr("quarn/quarn-gen/src/pay/refunds_test.rs"));
    EXPECT_EQ(b.result.warning, std::nullopt);  // a test was run
}

TEST(Bisect, NoTestAtAnyCommitGivesTheNewestCommitAndAWarning) {
    GitRepo repo;
    // The test file sits where bisect does not look for this clause, so no commit is probed.
    make_history(repo, 4, 0, "elsewhere/x.py");
    FileRunner runner(repo);
    const Bisected b = bisect(repo, runner);
    EXPECT_EQ(b.result.breaking_commit.message, "c3");
    EXPECT_TRUE(runner.probes.empty());
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_THAT(b.warnings[0], HasSubstr("no test file for clause pay::refunds::must_refund"));
    // The result says so too, for callers that show no warnings.
    EXPECT_EQ(b.result.warning, b.warnings[0]);
}

TEST(Bisect, AnInterruptStopsTheSearchWithTheRepositoryRestored) {
    GitRepo repo;
    make_history(repo, 8, 4);
    repo.write("src/app.py", "work in progress\n");
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    // The first probe raises SIGINT, so bisect_clause has to handle the signal; under its default
    // action the test process would end.
    runner.on_run = [] { std::raise(SIGINT); };
    EXPECT_THAT([&] { (void)bisect(repo, runner); },
                ::testing::ThrowsMessage<Error>(HasSubstr("bisect interrupted by SIGINT")));
    // The search stops after that first probe.
    EXPECT_EQ(runner.probes.size(), 1u);
    EXPECT_EQ(repo.snapshot(), before);
}

TEST(Bisect, RefusesToStartDuringAMergeOrWithUnmergedPaths) {
    GitRepo repo;
    make_history(repo, 3, 1);
    repo.git({"checkout", "-q", "-b", "side", "HEAD~1"});
    repo.write("src/app.py", "side\n");
    repo.commit_all("side");
    repo.git({"checkout", "-q", "main"});
    (void)repo.run({"merge", "-q", "side"});  // conflicts
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    EXPECT_THAT([&] { (void)bisect(repo, runner); }, ::testing::ThrowsMessage<Error>(HasSubstr("unmerged paths")));
    // The refusal comes before any probe, and the conflicted state is left exactly as it was.
    EXPECT_TRUE(runner.probes.empty());
    EXPECT_EQ(repo.snapshot(), before);

    repo.git({"add", "src/app.py"});  // resolved, merge still in progress
    EXPECT_THAT([&] { (void)bisect(repo, runner); },
                ::testing::ThrowsMessage<Error>(HasSubstr("a merge is in progress")));
}

TEST(Bisect, RefusesWhenAFileDeletedFromTheIndexIsStillOnDisk) {
    GitRepo repo;
    make_history(repo, 4, 2);
    repo.git({"rm", "-q", "--cached", "src/app.py"});  // a stash could not bring this back
    repo.write("src/app.py", "kept on disk\n");
    const std::string before = repo.snapshot();
    FileRunner runner(repo);
    EXPECT_THAT([&] { (void)bisect(repo, runner); },
                ::testing::ThrowsMessage<Error>(HasSubstr("src/app.py is deleted from the index")));
    EXPECT_TRUE(runner.probes.empty());
    EXPECT_EQ(repo.snapshot(), before);
}

TEST(Bisect, OutsideARepositoryFailsWithoutProbing) {
    quarn::test_support::TempDir dir;
    ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
    common::SystemProcessRunner processes;
    GitRepo unused;  // sets a clean git environment
    FileRunner runner(unused);
    // StrEq requires the exact message, not just a part of it.
    EXPECT_THAT([&] { (void)bisect_clause(kClause, {}, runner, unwarned(), Git(processes, dir.path())); },
                ::testing::ThrowsMessage<Error>(::testing::StrEq("Not in a git repository")));
    ::unsetenv("GIT_CEILING_DIRECTORIES");
}

TEST(Bisect, UnsafeClauseIdentifiersAndRangesAreRefusedBeforeAnyGitCommand) {
    FakeGit git([](const auto&) { return FakeGit::ok(""); });
    GitRepo repo;
    FileRunner runner(repo);
    // Each id is empty, has an empty, "." or ".." part, or holds a "/"; each error message must
    // quote it.
    for (const char* id : {"", "a::..::b", "..", "a::", "::a", "a::/etc/passwd", "a/b::c", "."}) {
        EXPECT_THAT([&] { (void)bisect_clause(id, {}, runner, unwarned(), Git(git)); },
                    ::testing::ThrowsMessage<Error>(HasSubstr(std::string("\"") + id + "\"")))
            << id;
    }
    // A control character names no clause; the message shows it escaped.
    EXPECT_THAT(
        [&] {
            (void)bisect_clause("a::b\x01"
                                "c::must_x",
                                {}, runner, unwarned(), Git(git));
        },
        ::testing::ThrowsMessage<Error>(HasSubstr("invalid clause identifier \"a::b\\x01c::must_x\"")));
    BisectOptions options = unwarned();
    // A range starting with "-" could be read by git as an option.
    options.range = "--output=/tmp/x";
    EXPECT_THAT([&] { (void)bisect_clause(kClause, {}, runner, options, Git(git)); },
                ::testing::ThrowsMessage<Error>(HasSubstr("cannot begin with \"-\"")));
    // FakeGit recorded no call, so every refusal happened before any git command ran.
    EXPECT_TRUE(git.calls.empty());
}

// Scripted git for the restore failures that a real repository does not
// produce on demand.
struct ScriptedRepo {
    // The flags choose which restore step fails; stash holds the commit of the current stash
    // entry, and an empty value means there is none.
    bool dirty_after_stash = false;
    bool checkout_back_fails = false;
    bool pop_fails = false;
    std::string stash = "";
    std::vector<std::vector<std::string>> calls;

    // Answers by the first argument and sometimes the last. The HEAD, refs/stash, --show-toplevel
    // and --show-prefix cases are tested before the generic rev-parse answer that returns two
    // paths.
    common::ProcessOutput answer(const std::vector<std::string>& a) {
        calls.push_back(a);
        if (a[0] == "symbolic-ref") return FakeGit::ok("refs/heads/main\n");
        if (a[0] == "rev-parse" && a.back() == "HEAD") return FakeGit::ok("c9\n");
        if (a[0] == "rev-parse" && a.back() == "refs/stash") {
            // With no stash, refs/stash fails to resolve, as in a repository without one.
            return stash.empty() ? FakeGit::fail("") : FakeGit::ok(stash + "\n");
        }
        if (a[0] == "rev-parse" && a[1] == "--show-toplevel") return FakeGit::ok("/nonexistent\n");
        if (a[0] == "rev-parse" && a[1] == "--show-prefix") return FakeGit::ok("\n");
        if (a[0] == "rev-parse") return FakeGit::ok("/nonexistent/x\n/nonexistent/y\n");
        if (a[0] == "log") {
            // Two commits, so halving with the lower middle probes c1 only.
            return FakeGit::ok("c1|one|A <a@x>|2024-01-01T00:00:00Z\nc2|two|A <a@x>|2024-01-02T00:00:00Z\n");
        }
        // A two-argument stash call creates the entry s1.
        if (a[0] == "stash" && a.size() == 2) {
            stash = "s1";
            return FakeGit::ok("Saved working directory\n");
        }
        if (a[0] == "stash" && a[1] == "pop") {
            if (pop_fails) return FakeGit::fail("error: conflict");
            stash.clear();
            return FakeGit::ok("");
        }
        // The s suffix keeps the trailing NUL, which a plain literal would lose when converted to
        // std::string.
        if (a[0] == "status") return FakeGit::ok(dirty_after_stash ? " M x\0"s : "");
        if (a[0] == "checkout" && a[1] == "main" && checkout_back_fails) return FakeGit::fail("error: cannot");
        return FakeGit::ok("");
    }
};

TEST(Bisect, ADirtyTreeTheStashDidNotSaveStopsBeforeAnyCheckout) {
    ScriptedRepo script;
    script.dirty_after_stash = true;
    FakeGit git([&](const auto& a) { return script.answer(a); });
    GitRepo repo;
    FileRunner runner(repo);
    EXPECT_THAT([&] { (void)bisect_clause(kClause, {}, runner, unwarned(), Git(git)); },
                ::testing::ThrowsMessage<Error>(HasSubstr("nothing was checked out")));
    // The refusal comes before any checkout.
    for (const auto& call : script.calls) EXPECT_NE(call[0], "checkout");
    // What the stash did save was given back.
    EXPECT_EQ(script.calls.back(), (std::vector<std::string>{"stash", "pop", "--index"}));
}

TEST(Bisect, AFailedCheckoutBackStopsWithoutPoppingAndNamesTheStash) {
    ScriptedRepo script;
    script.checkout_back_fails = true;
    FakeGit git([&](const auto& a) { return script.answer(a); });
    GitRepo repo;
    FileRunner runner(repo);
    EXPECT_THAT([&] { (void)bisect_clause(kClause, {}, runner, unwarned(), Git(git)); },
                ::testing::ThrowsMessage<Error>(
                    ::testing::AllOf(HasSubstr("could not check out main again after probing commit c1"),
                                     HasSubstr("HEAD is now at refs/heads/main (commit c9)"),
                                     HasSubstr("stash@{0} (commit s1)"))));
    // No stash pop of any kind may follow the failed checkout back, so the stash stays for the
    // user to recover.
    for (const auto& call : script.calls) EXPECT_FALSE(call[0] == "stash" && call.size() > 1 && call[1] == "pop");
}

TEST(Bisect, AFailedPopStopsAndNamesTheStash) {
    ScriptedRepo script;
    script.pop_fails = true;
    FakeGit git([&](const auto& a) { return script.answer(a); });
    GitRepo repo;
    FileRunner runner(repo);
    EXPECT_THAT([&] { (void)bisect_clause(kClause, {}, runner, unwarned(), Git(git)); },
                ::testing::ThrowsMessage<Error>(
                    ::testing::AllOf(HasSubstr("could not bring back your uncommitted changes"),
                                     HasSubstr("stash@{0} (commit s1)"))));
    int checkouts = 0;
    for (const auto& call : script.calls) checkouts += call[0] == "checkout" ? 1 : 0;
    EXPECT_EQ(checkouts, 2);  // the probe and the way back; nothing after the failure
}

}  // namespace
}  // namespace quarn::analysis
