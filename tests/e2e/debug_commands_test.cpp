/*
 * End-to-end checks of `quarn debug bisect` and `quarn debug blame` against a scratch git
 * repository built by GitProject. Each bisect test snapshots the repository first and compares the
 * snapshot at the end, so a run must put back the checkout, the index and the user's uncommitted
 * edits, whether it succeeds, is refused, or is stopped by a signal. Several tests locate the
 * expected breaking commit by walking back from HEAD. The interrupt tests run quarn in the
 * background and wait for a mark file written once a probe has started. Only then do they send a
 * signal, so the stop lands mid-probe.
 */
#include <signal.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git_project.hpp"

namespace quarn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Returns the full commit hash (`%H`) of `rev`, without the newline that `git log` prints after
// it.
std::string subject_of(const GitProject& p, const std::string& rev) {
    std::string s = p.git({"log", "-1", "--format=%H", rev});
    return s.substr(0, s.size() - 1);
}

// With a history of c0..c7 and the user's uncommitted changes on top, the test expects c5 (HEAD~2)
// as the breaking commit and the repository unchanged afterwards.
TEST(DebugBisect, FindsTheBreakingCommitAndLeavesTheRepositoryAsItWas) {
    GitProject p;
    p.make_history(8, 5);
    p.make_user_changes();
    const std::string before = p.snapshot();
    const std::string c5 = subject_of(p, "HEAD~2");

    const RunResult r = p.quarn({"debug", "bisect", kBisectClause});
    ASSERT_EQ(r.status, 0) << r.err;
    // In text mode the whole report goes to standard error, and standard output stays empty.
    EXPECT_EQ(r.out, "");
    // The escape sequences are ANSI bold and reset around the report heading.
    EXPECT_THAT(r.err, StartsWith(std::string("Bisecting clause ") + kBisectClause + "...\n\x1b[1mBisect result for " +
                                  kBisectClause + "\x1b[0m\n\n"));
    // Only the first seven characters of the hash are shown, wrapped in the ANSI red escape
    // sequence.
    EXPECT_THAT(r.err, HasSubstr("Breaking commit: \x1b[31m" + c5.substr(0, 7) +
                                 "\x1b[0m\n  Message: c5\n"
                                 "  Author:  Dev <dev@example.com>\n  Date:    "));
    // The date is not pinned, only its +00:00 offset and the diff summary heading that follows it.
    EXPECT_THAT(r.err, HasSubstr(" +00:00\n\nDiff summary:\n"));
    EXPECT_THAT(r.err, HasSubstr("src/pay.py"));
    // The snapshot must match, so every probe's checkout and stash has been undone.
    EXPECT_EQ(p.snapshot(), before);
}

TEST(DebugBisect, JsonIsOneLineOnStandardOutput) {
    GitProject p;
    p.make_history(4, 1);
    const std::string before = p.snapshot();
    // `--json` goes before the subcommand. The range HEAD~3..HEAD covers c1..c3 of the four
    // commits c0..c3.
    const RunResult r = p.quarn({"--json", "debug", "bisect", kBisectClause, "--range", "HEAD~3..HEAD"});
    ASSERT_EQ(r.status, 0) << r.err;
    // In JSON mode standard error carries only the progress line.
    EXPECT_EQ(r.err, std::string("Bisecting clause ") + kBisectClause + "...\n");
    const std::string c1 = subject_of(p, "HEAD~2");
    EXPECT_THAT(r.out, StartsWith(std::string("{\"clause_id\": \"") + kBisectClause +
                                  "\", \"breaking_commit\": {\"hash\": \"" + c1 +
                                  "\", \"message\": \"c1\", \"author\": \"Dev <dev@example.com>\"}, "
                                  "\"diff_summary\": \""));
    // The only newline is the final one, so the JSON object sits on a single line. If there were
    // no newline, find would return npos and the check would fail.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ(p.snapshot(), before);
}

// `quarn debug bisect --json > out.json 2> err.log` inside the repository:
// the stash around each probe leaves the process's own output files alone,
// so what it wrote is still there at the end.
TEST(DebugBisect, OutputRedirectedIntoTheRepositoryIsKept) {
    GitProject p;
    p.make_history(6, 3);
    p.make_user_changes();
    const std::string before = p.snapshot();
    const std::string c3 = subject_of(p, "HEAD~2");

    common::ProcessSpec spec;
    spec.program = "sh";
    // `$0` is the binary and `$1` is the clause. `exec` replaces the shell, so the exit code is
    // quarn's own. The shell creates out.json and err.log in the repository before quarn starts,
    // so both are untracked files while every probe runs.
    spec.args = {"-c", "exec \"$0\" --json debug bisect \"$1\" > out.json 2> err.log", QUARN_BINARY, kBisectClause};
    spec.working_dir = p.repo();
    spec.env = p.env();
    const common::ProcessOutput out = common::run_process(spec);
    // If the run fails, the captured standard error is printed.
    ASSERT_EQ(out.exit_code, 0) << read_text(p.repo() / "err.log");
    EXPECT_THAT(read_text(p.repo() / "out.json"), StartsWith(std::string("{\"clause_id\": \"") + kBisectClause +
                                                             "\", \"breaking_commit\": {\"hash\": \"" + c3 + "\""));
    EXPECT_EQ(read_text(p.repo() / "err.log"), std::string("Bisecting clause ") + kBisectClause + "...\n");

    // The two output files were not there when the snapshot was taken, so they are removed before
    // the comparison.
    std::filesystem::remove(p.repo() / "out.json");
    std::filesystem::remove(p.repo() / "err.log");
    EXPECT_EQ(p.snapshot(), before);
}

TEST(DebugBisect, ARangeOfOneCommitNeedsNoProbe) {
    GitProject p;
    p.make_history(3, 1);
    // HEAD~1..HEAD holds only c2, the HEAD of c0..c2, so that commit is reported without any test
    // run.
    const RunResult r = p.quarn({"--json", "debug", "bisect", kBisectClause, "--range", "HEAD~1..HEAD"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"message\": \"c2\""));
    EXPECT_THAT(r.out, HasSubstr("\"diff_summary\": \"Only one commit in range\""));
}

TEST(DebugBisect, UnsafeClauseIdentifiersAndRangesAreRefused) {
    GitProject p;
    p.make_history(3, 1);
    p.make_user_changes();
    const std::string before = p.snapshot();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The cases are a `..` component and an absolute path inside the clause identifier, and a
    // range that would read as an option. Each must stop with status 1 before anything is touched.
    const Case cases[] = {
        {{"debug", "bisect", "a::..::b"}, "invalid clause identifier \"a::..::b\""},
        {{"debug", "bisect", "pay::/etc/passwd"}, "invalid clause identifier \"pay::/etc/passwd\""},
        {{"debug", "bisect", kBisectClause, "--range=--output=x"}, "cannot begin with \"-\""},
    };
    for (const Case& c : cases) {
        const RunResult r = p.quarn(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // The `--output=x` range must not have produced a file named x.
    EXPECT_FALSE(std::filesystem::exists(p.repo() / "x"));
    EXPECT_EQ(p.snapshot(), before);
}

TEST(DebugBisect, RunsFromASubdirectoryThatOlderCommitsLack) {
    GitProject p;
    p.make_history(6, 3);
    // The app/ directory exists only in the newest commit, and its file is then edited in the
    // working tree, so the run starts from a directory that checkouts of older commits remove.
    p.write("app/main.py", "print()\n");
    p.git({"add", "-A"});
    p.git({"commit", "-q", "-m", "app"});
    p.write("app/main.py", "work in progress\n");
    const std::string before = p.snapshot();
    RunOptions options;
    options.cwd = p.repo() / "app";
    options.env = p.env();
    const RunResult r = run_quarn({"debug", "bisect", kBisectClause}, options);
    // No test below app/, so every probe passes.
    ASSERT_EQ(r.status, 0) << r.err;
    // The test expects the newest commit, "app", to be reported.
    EXPECT_THAT(r.err, HasSubstr("Message: app\n"));
    EXPECT_EQ(p.snapshot(), before);
}

TEST(DebugBisect, RefusesToStartInTheMiddleOfAMerge) {
    GitProject p;
    p.make_history(3, 1);
    // A branch from HEAD~1 changes src/pay.py in a way that conflicts with main. The merge then
    // fails, which p.git reports by throwing, and the repository is left with unmerged paths.
    p.git({"checkout", "-q", "-b", "side", "HEAD~1"});
    p.write("src/pay.py", "side\n");
    p.git({"commit", "-q", "-am", "side"});
    p.git({"checkout", "-q", "main"});
    EXPECT_THROW(p.git({"merge", "-q", "side"}), std::runtime_error);
    const std::string before = p.snapshot();
    // With a merge in progress, bisect must refuse with status 1 and leave the conflicted state as
    // it found it.
    const RunResult r = p.quarn({"debug", "bisect", kBisectClause});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("unmerged paths"));
    EXPECT_EQ(p.snapshot(), before);
}

// Interrupts the first probe while its test runs and checks that the
// repository is back as it was.
void interrupt_mid_probe(int signo, bool whole_group) {
    GitProject p;
    p.make_history(8, 5);
    p.make_user_changes();
    const std::string before = p.snapshot();
    // quarn receives the mark path through QUARN_E2E_MARK. The file's appearance is the sign that
    // a probe's test has started.
    const std::filesystem::path mark = p.outside() / "probe-started";

    // `whole_group` is passed through to BackgroundQuarn and chooses below whether the signal goes
    // to quarn's process group or to quarn alone.
    BackgroundQuarn q(p, {"debug", "bisect", kBisectClause}, {{"QUARN_E2E_MARK", mark.string()}}, whole_group);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop polls every 20 ms and ends as soon as the mark appears, quarn exits, or 60 seconds
    // pass.
    while (!std::filesystem::exists(mark) && !q.exited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If no probe started, waiting on the process supplies its standard error to explain why.
    ASSERT_TRUE(std::filesystem::exists(mark)) << "no probe started: " << q.wait().err;
    if (whole_group) {
        ::kill(-q.pid(), signo);
    } else {
        ::kill(q.pid(), signo);
    }
    const RunResult r = q.wait();
    // A stopped bisect exits with status 1, prints nothing on standard output, and still restores
    // the repository.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("bisect interrupted by"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(p.snapshot(), before);
}

// SIGINT is sent to the quarn process alone.
TEST(DebugBisect, SigintMidProbeRestoresTheRepository) { interrupt_mid_probe(SIGINT, false); }

// SIGTERM is sent to the whole process group, so the probe's test process receives it too.
TEST(DebugBisect, SigtermToTheWholeGroupMidProbeRestoresTheRepository) { interrupt_mid_probe(SIGTERM, true); }

// A closed terminal sends SIGHUP to the whole group.
TEST(DebugBisect, HangupOfTheWholeGroupMidProbeRestoresTheRepository) { interrupt_mid_probe(SIGHUP, true); }

// Under nohup a closed terminal must not stop the bisect: the inherited
// ignore of SIGHUP is kept, and the search runs to its result.
TEST(DebugBisect, UnderNohupAHangupMidProbeIsIgnored) {
    GitProject p;
    p.make_history(8, 5);
    p.make_user_changes();
    const std::string before = p.snapshot();
    const std::filesystem::path mark = p.outside() / "probe-started";

    // The final argument starts quarn under /usr/bin/nohup, which leaves SIGHUP ignored for the
    // process it runs.
    BackgroundQuarn q(p, {"debug", "bisect", kBisectClause}, {{"QUARN_E2E_MARK", mark.string()}}, true,
                      {"/usr/bin/nohup"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(mark) && !q.exited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(mark)) << "no probe started: " << q.wait().err;
    ::kill(-q.pid(), SIGHUP);
    const RunResult r = q.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    // The hangup must not count as an interruption: the search finishes and reports c5 (HEAD~2 of
    // c0..c7).
    EXPECT_THAT(r.err, Not(HasSubstr("interrupted")));
    EXPECT_THAT(r.err, HasSubstr("Breaking commit: \x1b[31m" + subject_of(p, "HEAD~2").substr(0, 7)));
    EXPECT_EQ(p.snapshot(), before);
}

// With commits c0..c6, the test expects the clause to fail at HEAD and blame to name HEAD (c6) as
// the likely commit.
TEST(DebugBlame, ExplainsAFailingClauseFromHistory) {
    GitProject p;
    p.make_history(7, 5);
    const std::string head = subject_of(p, "HEAD");
    const RunResult r = p.quarn({"debug", "blame", kBisectClause});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string expected = std::string("\x1b[1mBlame: ") + kBisectClause + "\x1b[0m\n\nClause " + kBisectClause +
                           " is failing with status Failed.\n\nFailure: refund was Failed\n\nRecent commits:\n";
    // The expected list runs newest first. For example, i = 6 gives HEAD~0, whose message is c6,
    // and i = 0 gives HEAD~6, whose message is c0.
    for (int i = 6; i >= 0; --i) {
        expected += "  " + subject_of(p, "HEAD~" + std::to_string(6 - i)).substr(0, 7) + " c" + std::to_string(i) +
                    " (Dev <dev@example.com>)\n";
    }
    expected += "\nRecent changes to related source files:\n";
    EXPECT_THAT(r.err, StartsWith(expected));
    // The likely commit is shown as a seven-character hash in the ANSI yellow escape sequence, and
    // the suggested fix repeats that hash and the commit's message.
    EXPECT_THAT(r.err, HasSubstr("\nLikely commit: \x1b[33m" + head.substr(0, 7) +
                                 "\x1b[0m c6 (Dev <dev@example.com>)\n"
                                 "\nSuggested fix: Investigate commit " +
                                 head.substr(0, 7) + " (c6) for changes that may have broken this clause\n"));
}

// With only c0 and c1, the test expects the clause to pass, so likely_commit and suggested_fix are
// both null.
TEST(DebugBlame, JsonForAPassingClauseAndOneWithoutTests) {
    GitProject p;
    p.make_history(2, 5);
    RunResult r = p.quarn({"--json", "debug", "blame", kBisectClause});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("{\"clause_id\": \"") + kBisectClause + "\", \"narrative\": \"Clause " +
                         kBisectClause +
                         " is currently passing.\", \"likely_commit\": null, \"suggested_fix\": null}\n");
    // A clause with no generated test is reported in the narrative, and the suggested fix points
    // to `quarn generate`. The exit status is still 0.
    r = p.quarn({"--json", "debug", "blame", "pay::other"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"clause_id\": \"pay::other\", \"narrative\": \"Clause pay::other was not found in the test "
                     "results. It may not have a generated test yet.\", \"likely_commit\": null, \"suggested_fix\": "
                     "\"Run `quarn generate` to create tests for this clause\"}\n");
    // JSON mode writes nothing to standard error for these two cases.
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quarn::e2e
