/*
 * Tests for the diff command, which compares each spec's clauses against the manifest of generated
 * tests and reports stale ones. The fixture builds three specs and a manifest. `diff_clauses`
 * collects stale clauses and a count for one spec's sections. `diff_specs` does this for every
 * spec and labels each result. `render_diff` prints only the specs that have something stale.
 */
#include "cli/commands/diff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/clause_edit.hpp"
#include "support/spec_builders.hpp"
#include "support/temp_dir.hpp"

namespace quarn::cli {
namespace {

using quarn::test_support::set_otherwise;

using quarn::test_util::clause;
using quarn::test_util::entry;
using quarn::test_util::make_spec;
using quarn::test_util::pending;
using quarn::test_util::section;
using spec::Keyword;

// auth.quarn.md: five comparable clauses (one more pending, one fallback),
// two of them changed; billing.quarn.md fully up to date; a spec parsed
// under a path without a file name, never generated.
struct DiffFixture : ::testing::Test {
    spec::SpecGraph graph;
    config::Manifest manifest;

    // must_reject and should_warn match their manifest entries, and must_not_log_secrets differs
    // in its clause value. must_expire matches in its first value but has an extra "deadbeef"
    // value, which shows up as "source changed". The pending clause and the otherwise fallback are
    // not counted.
    DiffFixture() {
        auto must_reject =
            clause("auth::login::must_reject_bad_password", Keyword::Must, "reject a bad password", "1000000000000001");
        set_otherwise(must_reject, {clause("auth::login::otherwise_lock", Keyword::Otherwise, "lock", "9")});
        graph.specs.push_back(make_spec(
            "Auth", "quarn/auth.quarn.md",
            {section("Login",
                     {must_reject,
                      clause("auth::login::must_not_log_secrets", Keyword::MustNot, "log secrets", "1000000000000002"),
                      pending(clause("auth::login::may_remember", Keyword::May, "remember me"))},
                     {section("Lockout", {clause("auth::login::lockout::should_warn", Keyword::Should,
                                                 "warn before locking", "1000000000000003")})}),
             section("Tokens", {clause("auth::tokens::must_expire", Keyword::Must, "expire", "1000000000000004"),
                                clause("auth::tokens::wont_rotate", Keyword::Wont, "rotate", "1000000000000005")})}));
        graph.specs.push_back(make_spec("Billing", "quarn/billing.quarn.md",
                                        {section("Invoices", {clause("billing::invoices::must_total", Keyword::Must,
                                                                     "total", "2000000000000001")})}));
        // The path "quarn/.." has no file name, and no manifest entry names this spec's clause.
        graph.specs.push_back(
            make_spec("Odd", "quarn/..",
                      {section("S", {clause("odd::s::may_x", Keyword::May, "x", "3000000000000001")})}));

        manifest.entries.emplace("auth::login::must_reject_bad_password", entry("1000000000000001"));
        manifest.entries.emplace("auth::login::must_not_log_secrets", entry("ffffffffffffffff"));
        manifest.entries.emplace("auth::login::lockout::should_warn", entry("1000000000000003"));
        manifest.entries.emplace("auth::tokens::must_expire", entry("1000000000000004", "deadbeef"));
        manifest.entries.emplace("auth::tokens::wont_rotate", entry("1000000000000005"));
        manifest.entries.emplace("billing::invoices::must_total", entry("2000000000000001"));
    }
};

// Five clauses are counted: the four in Login and its nested Lockout section (pending may_remember
// left out) plus the two in Tokens, without the fallback. That gives must_reject,
// must_not_log_secrets, should_warn, must_expire and wont_rotate. Stale ones keep spec order.
TEST_F(DiffFixture, ReasonsAndCounts) {
    std::vector<StaleClause> stale;
    std::size_t total = 0;
    diff_clauses(graph.specs[0].sections, manifest, stale, total);
    EXPECT_EQ(total, 5u);
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[0],
              (StaleClause{"auth::login::must_not_log_secrets", "log secrets", "clause changed", Keyword::MustNot}));
    EXPECT_EQ(stale[1], (StaleClause{"auth::tokens::must_expire", "expire", "source changed", Keyword::Must}));
}

// The golden file leaves out billing, whose only clause matches its entry.
TEST_F(DiffFixture, RendersOnlySpecsWithStaleClauses) {
    EXPECT_EQ(render_diff(diff_specs(graph, manifest)),
              quarn::test_support::read_text(std::string(QUARN_TEST_DATA_DIR) + "/diff/stale.golden"));
}

// With an empty manifest every spec is listed, and each counted clause is a "new clause". The
// label is the file name, or the spec's name when the path has none.
TEST_F(DiffFixture, WithoutAManifestEverythingIsNew) {
    const auto diffs = diff_specs(graph, {});
    ASSERT_EQ(diffs.size(), 3u);
    EXPECT_EQ(diffs[0].label, "auth.quarn.md");
    EXPECT_EQ(diffs[0].total, 5u);
    EXPECT_EQ(diffs[0].stale.size(), 5u);
    for (const auto& s : diffs[0].stale) EXPECT_EQ(s.reason, "new clause");
    EXPECT_EQ(diffs[2].label, "Odd");
}

// Both an empty list and a spec with no stale clauses (label, stale list, total) print the
// up-to-date message.
TEST(RenderDiff, UpToDate) {
    EXPECT_EQ(render_diff({}), "All generated tests are up to date.\n");
    EXPECT_EQ(render_diff({SpecDiff{"a.quarn.md", {}, 3}}), "All generated tests are up to date.\n");
}

}  // namespace
}  // namespace quarn::cli
