/*
 * Checks how inspect_candidates turns a root directory and a "::"-separated clause identifier into
 * eight candidate test-file paths, and how render_clause_header formats a clause. The order of
 * endings is fixed: Rust, Python, TypeScript, then Go, with each test form before the plain one.
 * The cases also cover empty leading segments and stray colons.
 */
#include "cli/commands/inspect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/clause_edit.hpp"
#include "support/spec_builders.hpp"

namespace quarn::cli {
namespace {

using quarn::test_support::set_condition;

namespace fs = std::filesystem;

TEST(InspectCandidates, TypedIdentifierWithEveryEndingInOrder) {
    const auto c = inspect_candidates("quarn/quarn-gen", "auth::login::must_reject_bad_password");
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c.front(), fs::path("quarn/quarn-gen/auth/login/must_reject_bad_password_test.rs"));
    EXPECT_EQ(c.back(), fs::path("quarn/quarn-gen/auth/login/must_reject_bad_password.go"));
    // Each ending is what is left of the file name after the last segment's length, so the check
    // ignores the directories.
    std::vector<std::string> endings;
    for (const auto& p : c)
        endings.push_back(p.filename().string().substr(std::string("must_reject_bad_password").size()));
    EXPECT_THAT(endings,
                ::testing::ElementsAre("_test.rs", ".rs", "_test.py", ".py", ".test.ts", ".ts", "_test.go", ".go"));
    EXPECT_EQ(inspect_candidates("t", "must_x")[1], fs::path("t/must_x.rs"));
    // With three colons the split takes the first "::", so ":b" becomes the file stem inside
    // directory "a".
    EXPECT_EQ(inspect_candidates("t", "a:::b")[0], fs::path("t/a/:b_test.rs"));
    // The identifiers of a spec whose title slugs to nothing.
    EXPECT_EQ(inspect_candidates("t", "::sec::must_x")[0], fs::path("t/sec/must_x_test.rs"));
    // Empty segments add no directory, and index 7 is the last ending, ".go".
    EXPECT_EQ(inspect_candidates("/p/t", "::::must_x")[7], fs::path("/p/t/must_x.go"));
}

TEST(RenderClauseHeader, OneLineOrTwoUnderGiven) {
    auto c = quarn::test_util::clause("a::b::must_x", spec::Keyword::MustNot, "leak tokens");
    EXPECT_EQ(render_clause_header(c), "// Clause: MUST NOT leak tokens\n\n");
    set_condition(c, "a session exists");
    // Once a condition is set, an indented GIVEN line comes before the closing blank line.
    EXPECT_EQ(render_clause_header(c), "// Clause: MUST NOT leak tokens\n//   GIVEN: a session exists\n\n");
}

}  // namespace
}  // namespace quarn::cli
