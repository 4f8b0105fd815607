// The audit block of `quarn extract`.
#include <gtest/gtest.h>

#include "gen/extract_report.hpp"

namespace quarn::gen {
namespace {

// Empty findings still produce the header, a single message line and a blank closing line.
TEST(AuditBlock, NoFindings) { EXPECT_EQ(render_audit_block({}), "[audit]\n  No issues found in existing specs.\n\n"); }

TEST(AuditBlock, FindingsWithColouredLabelsClausesAndSuggestions) {
    using analysis::FindingKind;
    const std::vector<analysis::AuditFinding> findings = {
        {FindingKind::Contradiction, "two deadlines", {"a::must_x", "b::must_y"}, "pick one", 0.9},
        {FindingKind::Gap, "no fallback", {"a::must_call"}, std::nullopt, 0.5},
        {FindingKind::Ambiguity, "overlap", {}, "split them", 0.4},
        {FindingKind::Redundancy, "same", {}, std::nullopt, std::nullopt},
    };
    // Each label is wrapped in its own colour escape. The Clauses line appears only for a
    // non-empty clause list, the Suggestion line only when a suggestion is present, and the
    // trailing numeric field is never printed.
    EXPECT_EQ(render_audit_block(findings), "[audit]\n"
                                            "  Found 4 issue(s):\n"
                                            "    [\x1b[31mCONTRADICTION\x1b[0m] two deadlines\n"
                                            "      Clauses: a::must_x, b::must_y\n"
                                            "      Suggestion: pick one\n"
                                            "    [\x1b[33mGAP\x1b[0m] no fallback\n"
                                            "      Clauses: a::must_call\n"
                                            "    [\x1b[34mAMBIGUITY\x1b[0m] overlap\n"
                                            "      Suggestion: split them\n"
                                            "    [\x1b[36mREDUNDANCY\x1b[0m] same\n"
                                            "\n");
}

}  // namespace
}  // namespace quarn::gen
