/*
 * Tests for the rule that decides whether a run's results fail it, and for the list of failures
 * that reach no clause. `blocks` feeds a results list to `has_blocking_failure` together with a
 * severity map and an index built from those same results. Severity decides whether a matched
 * failure blocks, and a passing otherwise fallback of the exact same id can excuse it. Ids match
 * only exactly, and a pending clause is handled as if absent, so its failures appear in
 * `unmatched_failures`.
 */
#include <gtest/gtest.h>

#include "cli/commands/blocking.hpp"

namespace quarn::cli {
namespace {

using run::TestResult;
using run::TestStatus;
using spec::Severity;

// Builds a bare result that has only a clause id and a status.
TestResult result(std::string id, TestStatus status) {
    TestResult r;
    r.clause_id = std::move(id);
    r.status = status;
    return r;
}

// Each entry maps a clause id to its fallback ids and its severity. Two specs both have an
// `otherwise_refund` clause, so a fallback from the wrong spec can be tested.
const SeverityMap kSeverities = {
    {"auth::login::must_work", {{"auth::login::otherwise_retry"}, Severity::Required}},
    {"auth::login::otherwise_retry", {{}, Severity::Required}},
    {"auth::login::should_log", {{}, Severity::Recommended}},
    {"auth::login::may_cache", {{}, Severity::Optional}},
    {"auth::login::wont_ldap", {{}, Severity::NegativeConfirmation}},
    {"billing::pay::must_charge", {{"billing::pay::otherwise_refund"}, Severity::Required}},
    {"billing::pay::otherwise_refund", {{}, Severity::Required}},
    {"other::pay::otherwise_refund", {{}, Severity::Required}},
};

// The index is rebuilt from the same results, so a fallback's status is only seen when its result
// is in `results`.
bool blocks(const std::vector<TestResult>& results, FailOnShould fail_on_should = FailOnShould::No,
            const SeverityMap& severities = kSeverities) {
    return has_blocking_failure(results, severities, run::build_result_index(results), fail_on_should);
}

// Failed and Errored block for a required clause, but Skipped does not. Recommended and optional
// clauses block only with FailOnShould::Yes, a negative confirmation never blocks, and no results
// never block.
TEST(HasBlockingFailure, SeverityDecides) {
    EXPECT_TRUE(blocks({result("auth::login::must_work", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({result("auth::login::must_work", TestStatus::Errored)}));
    EXPECT_FALSE(blocks({result("auth::login::must_work", TestStatus::Skipped)}));
    EXPECT_FALSE(blocks({result("auth::login::should_log", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({result("auth::login::should_log", TestStatus::Failed)}, FailOnShould::Yes));
    EXPECT_FALSE(blocks({result("auth::login::may_cache", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({result("auth::login::may_cache", TestStatus::Failed)}, FailOnShould::Yes));
    EXPECT_FALSE(blocks({result("auth::login::wont_ldap", TestStatus::Failed)}, FailOnShould::Yes));
    EXPECT_FALSE(blocks({}));
}

// A failure or error whose id is in no map entry blocks whatever the severity, and that includes
// an empty id or any id when the map is empty. A passing unmatched result does not block.
TEST(HasBlockingFailure, UnmatchedAndEmptyIdentifiersBlock) {
    EXPECT_TRUE(blocks({result("nowhere::must_be", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({result("", TestStatus::Errored)}));
    EXPECT_TRUE(blocks({result("auth::login::should_log", TestStatus::Failed)}, FailOnShould::No, {}));
    EXPECT_FALSE(blocks({result("nowhere", TestStatus::Passed)}, FailOnShould::No, {}));
}

// The run maps every name to its clause when it reads the results (a tail
// of an identifier included); here, as in the reports, only the exact
// identifier reaches a clause, so a failure the reports list as unmatched
// always blocks.
TEST(HasBlockingFailure, OnlyExactIdentifiersReachAClause) {
    // A tail of a real id, or a real id with a prefix added, is treated as unmatched and so
    // blocks.
    EXPECT_TRUE(blocks({result("login::should_log", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({result("tests::auth::login::wont_ldap", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({result("g::should_log", TestStatus::Failed)}));
    EXPECT_FALSE(blocks({result("auth::login::should_log", TestStatus::Failed)}));
    EXPECT_FALSE(blocks({result("auth::login::wont_ldap", TestStatus::Failed)}));
}

// The fallback must itself pass; a failing fallback or an absent one leaves the failure blocking.
TEST(HasBlockingFailure, OtherwiseExcusesOnlyWithItsOwnPassingResult) {
    const auto failing = result("auth::login::must_work", TestStatus::Failed);
    EXPECT_FALSE(blocks({failing, result("auth::login::otherwise_retry", TestStatus::Passed)}));
    EXPECT_TRUE(blocks({failing, result("auth::login::otherwise_retry", TestStatus::Failed)}));
    EXPECT_TRUE(blocks({failing}));
    // A tail of the fallback is another identifier.
    EXPECT_TRUE(blocks({failing, result("login::otherwise_retry", TestStatus::Passed)}));

    // Only the fallback id listed for this exact clause excuses it, not a same-named clause in
    // another spec and not a shortened id.
    const auto charge = result("billing::pay::must_charge", TestStatus::Failed);
    // Another spec's fallback of the same name does not excuse.
    EXPECT_TRUE(blocks({charge, result("other::pay::otherwise_refund", TestStatus::Passed)}));
    EXPECT_TRUE(blocks({charge, result("pay::otherwise_refund", TestStatus::Passed)}));
    EXPECT_TRUE(blocks({charge, result("otherwise_refund", TestStatus::Passed)}));
    EXPECT_FALSE(blocks({charge, result("billing::pay::otherwise_refund", TestStatus::Passed)}));
    // A text that merely ends like the fallback is no result of it.
    EXPECT_TRUE(blocks({result("auth::login::must_work", TestStatus::Failed), result("y_retry", TestStatus::Passed)}));
}

// The reports show a pending clause as pending whatever its test did, and
// list its failure with those of no clause: such a failure blocks and is
// named, whatever the severity, and a pending fallback's pass excuses nothing.
TEST(HasBlockingFailure, APendingClauseIsNoClause) {
    // The copy marks one recommended clause and one fallback as pending, while kSeverities stays
    // unchanged for the comparisons below.
    SeverityMap severities = kSeverities;
    severities["auth::login::should_log"].pending = true;
    severities["auth::login::otherwise_retry"].pending = true;
    const auto failing_should = result("auth::login::should_log", TestStatus::Failed);
    const auto failing_must = result("auth::login::must_work", TestStatus::Failed);
    const auto passing_fallback = result("auth::login::otherwise_retry", TestStatus::Passed);

    // A pending recommended clause's failure now blocks without FailOnShould::Yes, and a pending
    // fallback's pass no longer excuses must_work.
    EXPECT_TRUE(blocks({failing_should}, FailOnShould::No, severities));
    EXPECT_TRUE(blocks({failing_must, passing_fallback}, FailOnShould::No, severities));
    // An error in the pending fallback itself blocks, while a pass of the pending clause does not.
    EXPECT_TRUE(blocks({result("auth::login::otherwise_retry", TestStatus::Errored)}, FailOnShould::No, severities));
    EXPECT_FALSE(blocks({result("auth::login::should_log", TestStatus::Passed)}, FailOnShould::No, severities));
    EXPECT_FALSE(blocks({failing_should}));
    EXPECT_FALSE(blocks({failing_must, passing_fallback}));

    // Only should_log is listed: must_work fails and blocks, but it still matches a clause that is
    // not pending.
    const std::vector<TestResult> results = {failing_must, failing_should, passing_fallback};
    const auto unmatched = unmatched_failures(results, severities);
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(unmatched[0]->clause_id.view(), "auth::login::should_log");
    // Without pending marks every failure matches a clause, so the list is empty.
    EXPECT_TRUE(unmatched_failures(results, kSeverities).empty());
}

// The list keeps the order of the results and leaves out passing results, even unmatched ones. An
// empty id prints as "(no clause identifier)". Each line of a message is indented, and when no
// message is set the one from the details is shown.
TEST(UnmatchedFailures, ListedInOrderWithTheirMessages) {
    auto crash = result("", TestStatus::Errored);
    crash.set_message("runner tap was killed by signal 9 (SIGKILL): line one\nline two");
    auto lost = result("nowhere::must_be", TestStatus::Failed);
    lost.edit_details().failure_message = "only details";
    const std::vector<TestResult> results = {result("auth::login::must_work", TestStatus::Failed), lost,
                                             result("gone::x", TestStatus::Passed), crash};
    const auto unmatched = unmatched_failures(results, kSeverities);
    ASSERT_EQ(unmatched.size(), 2u);
    EXPECT_EQ(describe_unmatched_failures(unmatched),
              "Failed or errored results that match no clause (they fail the run):\n"
              "  failed  nowhere::must_be\n"
              "      only details\n"
              "  errored (no clause identifier)\n"
              "      runner tap was killed by signal 9 (SIGKILL): line one\n"
              "      line two\n");
    // An empty list renders nothing at all, not even the heading.
    EXPECT_EQ(describe_unmatched_failures({}), "");
}

}  // namespace
}  // namespace quarn::cli
