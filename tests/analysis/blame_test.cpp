/*
 * Checks the narrative, suggested fix and commit fields of blame_clause over hand-built run
 * results and specs. Git is either scripted by FakeGit or unavailable through MissingGit. The
 * helpers build one-result runs, single-clause specs with source lists, and fake log output. Tests
 * read the argument lists FakeGit recorded to confirm which log and diff commands the blame
 * issued, and a missing or passing clause must be answered with no git call at all.
 */
#include "analysis/blame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_git.hpp"
#include "support/clause_edit.hpp"

namespace quarn::analysis {
namespace {

using quarn::test_support::add_fallback;
using quarn::test_support::set_id;
using quarn::test_support::set_text;

using ::testing::ElementsAre;
using testing::FakeGit;
using ::testing::HasSubstr;
using testing::MissingGit;

run::TestResult result_of(const std::string& id, run::TestStatus status) {
    run::TestResult r;
    r.clause_id = id;
    r.status = status;
    return r;
}

run::RunResult run_of(std::vector<run::TestResult> results) { return {std::move(results), {}}; }

// A one-section spec whose only clause has the given id; its sources are the paths the blame diffs
// for that clause.
spec::Spec spec_with(const std::string& clause_id, std::vector<std::string> sources) {
    spec::Clause c;
    set_id(c, clause_id);
    set_text(c, "do it");
    spec::Section s;
    s.title = "S";
    s.clauses.push_back(c);
    spec::Spec sp;
    sp.name = "Spec";
    sp.sections.push_back(s);
    sp.metadata.sources = std::move(sources);
    return sp;
}

// Lines come newest-first, from count down to 1, in the hash|subject|author|date shape. i % 9 + 1
// keeps the day a single digit after the fixed "0"; for example i=25 gives 2024-01-08.
std::string log_lines(int count) {
    std::string out;
    for (int i = count; i >= 1; --i) {
        out += "hash" + std::to_string(i) + "xxxxxxxx|commit " + std::to_string(i) + "|Dev <dev@x>|2024-01-0" +
               std::to_string(i % 9 + 1) + "T00:00:00Z\n";
    }
    return out;
}

TEST(Blame, ClauseWithoutResultSuggestsGenerateAndRunsNoGit) {
    MissingGit runner;
    const BlameResult b = blame_clause("a::b", {}, run_of({}), Git(runner));
    EXPECT_EQ(b.narrative, "Clause a::b was not found in the test results. It may not have a generated test yet.");
    EXPECT_EQ(b.suggested_fix, "Run `quarn generate` to create tests for this clause");
    EXPECT_FALSE(b.last_passed || b.first_failed || b.likely_commit);
    // Zero calls shows the answer came from the results alone.
    EXPECT_EQ(runner.calls, 0);
}

TEST(Blame, PassingClauseSetsLastPassedAndRunsNoGit) {
    MissingGit runner;
    const auto before = common::now_utc();
    const BlameResult b = blame_clause("a::b", {}, run_of({result_of("a::b", run::TestStatus::Passed)}), Git(runner));
    EXPECT_EQ(b.narrative, "Clause a::b is currently passing.");
    ASSERT_TRUE(b.last_passed);
    // last_passed is taken at the time of the call, so it can be no earlier than before.
    EXPECT_GE(b.last_passed->unix_seconds, before.unix_seconds);
    EXPECT_FALSE(b.first_failed || b.likely_commit || b.suggested_fix);
    EXPECT_EQ(runner.calls, 0);
}

// A clause with several results (a test's cases, subtests) is told as the
// reports show it: the strictest, the later on a tie.
TEST(Blame, AClauseWithSeveralResultsIsToldByItsStrictest) {
    FakeGit git([](const auto&) { return FakeGit::ok(""); });
    auto failed = result_of("a::b", run::TestStatus::Failed);
    failed.set_message("the test's own failure");
    const run::RunResult run =
        run_of({result_of("a::b", run::TestStatus::Passed), failed, result_of("a::b", run::TestStatus::Skipped),
                result_of("c", run::TestStatus::Errored)});
    const BlameResult b = blame_clause("a::b", {}, run, Git(git));
    EXPECT_THAT(b.narrative,
                HasSubstr("Clause a::b is failing with status Failed.\n\nFailure: the test's own failure\n"));
    EXPECT_TRUE(b.first_failed);
    EXPECT_FALSE(b.last_passed);
}

TEST(Blame, OutsideARepositoryTheNarrativeSaysSo) {
    MissingGit runner;
    auto r = result_of("a::b", run::TestStatus::Skipped);
    const BlameResult b = blame_clause("a::b", {}, run_of({r}), Git(runner));
    EXPECT_EQ(b.narrative, "Clause a::b is failing with status Skipped.\n\nFailure: (no failure message)\n"
                           "\nUnable to retrieve git history (not a git repository?).\n");
    EXPECT_TRUE(b.first_failed);
    EXPECT_FALSE(b.last_passed || b.likely_commit || b.suggested_fix);
}

TEST(Blame, FailureTextPrefersDetailsThenMessage) {
    FakeGit git([](const auto&) { return FakeGit::ok(""); });
    auto r = result_of("x", run::TestStatus::Failed);
    r.set_message("short");
    // The details' failure_message wins over the message; once it is reset, the message is used.
    r.edit_details().failure_message = "long";
    EXPECT_THAT(blame_clause("x", {}, run_of({r}), Git(git)).narrative, HasSubstr("Failure: long\n"));
    r.edit_details().failure_message.reset();
    EXPECT_THAT(blame_clause("x", {}, run_of({r}), Git(git)).narrative, HasSubstr("Failure: short\n"));
}

TEST(Blame, ListsTheTenNewestCommitsAndBlamesTheNewest) {
    FakeGit git([](const std::vector<std::string>& args) {
        // The fake returns 25 lines although the log asks for at most 20; the narrative still
        // lists only ten.
        if (args[0] == "log") return FakeGit::ok(log_lines(25));
        return FakeGit::ok(" src/a.rs | 2 +-\n 1 file changed\n");
    });
    const std::vector<spec::Spec> specs = {spec_with("a::b", {"src/a.rs", "src/b.rs"}),
                                           spec_with("other", {"nope.rs"})};
    const BlameResult b = blame_clause("a::b", specs, run_of({result_of("a::b", run::TestStatus::Errored)}), Git(git));

    ASSERT_EQ(git.calls.size(), 2u);
    EXPECT_THAT(git.calls[0], ElementsAre("log", "--max-count=20", "--format=%H|%s|%an <%ae>|%aI"));
    // The diff is limited to the sources of the spec that holds a::b.
    EXPECT_THAT(git.calls[1], ElementsAre("diff", "HEAD~5..HEAD", "--stat", "--", "src/a.rs", "src/b.rs"));

    std::string expected = "Clause a::b is failing with status Errored.\n\nFailure: (no failure message)\n"
                           "\nRecent commits:\n";
    // Expected lines are commits 25 down to 16, each with a 7-character hash prefix such as
    // hash25x.
    for (int i = 25; i > 15; --i) {
        expected += "  " + ("hash" + std::to_string(i) + "xxxxxxxx").substr(0, 7) + " commit " + std::to_string(i) +
                    " (Dev <dev@x>)\n";
    }
    expected += "\nRecent changes to related source files:\n src/a.rs | 2 +-\n 1 file changed\n\n";
    EXPECT_EQ(b.narrative, expected);
    ASSERT_TRUE(b.likely_commit);
    // The newest log line is the one blamed.
    EXPECT_EQ(b.likely_commit->hash, "hash25xxxxxxxx");
    EXPECT_EQ(b.suggested_fix, "Investigate commit hash25x (commit 25) for changes that may have broken this clause");
}

TEST(Blame, UnknownClauseDiffsTheWholeRepositoryAndAFailedDiffIsLeftOut) {
    FakeGit git([](const std::vector<std::string>& args) {
        if (args[0] == "log") return FakeGit::ok("");
        return FakeGit::fail("fatal: bad revision 'HEAD~5..HEAD'");
    });
    const BlameResult b = blame_clause("zz", {spec_with("a::b", {"src/a.rs"})},
                                       run_of({result_of("zz", run::TestStatus::Failed)}), Git(git));
    // Only a::b is known, so zz gets no pathspec and the diff covers the whole repository.
    EXPECT_THAT(git.calls[1], ElementsAre("diff", "HEAD~5..HEAD", "--stat"));
    // Neither the empty log nor the failed diff adds anything beyond the fallback line.
    EXPECT_EQ(
        b.narrative,
        "Clause zz is failing with status Failed.\n\nFailure: (no failure message)\n\nNo recent commits found.\n");
    EXPECT_FALSE(b.likely_commit || b.suggested_fix);
}

TEST(FindClauseInSections, SearchesFallbacksAndSubsections) {
    spec::Clause fallback;
    set_id(fallback, "s::t::otherwise_x");
    spec::Clause c;
    set_id(c, "s::t::must_y");
    add_fallback(c, fallback);
    spec::Section inner;
    inner.clauses.push_back(c);
    spec::Section outer;
    outer.subsections.push_back(inner);
    EXPECT_TRUE(find_clause_in_sections({outer}, "s::t::must_y"));
    EXPECT_TRUE(find_clause_in_sections({outer}, "s::t::otherwise_x"));
    // A prefix of an id does not match.
    EXPECT_FALSE(find_clause_in_sections({outer}, "s::t"));
}

}  // namespace
}  // namespace quarn::analysis
