/*
 * Renders the audit phase's findings as indented text. Each finding's kind appears as a coloured
 * word, optionally followed by a clauses line and a suggestion line.
 */
#include "gen/extract_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quarn::gen {

namespace {

// The finding kind's word in its terminal colour, written whatever the output
// is connected to.
std::string_view coloured_text(analysis::FindingKind kind) {
    // Each kind has its own case; any other enum value falls through to an empty view, printing as
    // "[]".
    switch (kind) {
        case analysis::FindingKind::Contradiction: return "\x1b[31mCONTRADICTION\x1b[0m";
        case analysis::FindingKind::Gap: return "\x1b[33mGAP\x1b[0m";
        case analysis::FindingKind::Ambiguity: return "\x1b[34mAMBIGUITY\x1b[0m";
        case analysis::FindingKind::Redundancy: return "\x1b[36mREDUNDANCY\x1b[0m";
    }
    return {};
}

}  // namespace

std::string render_audit_block(const std::vector<analysis::AuditFinding>& findings) {
    std::string text = "[audit]\n";
    if (findings.empty()) {
        text += "  No issues found in existing specs.\n\n";
        return text;
    }
    // The count line comes before the entries, and "issue(s)" is used for every count, including
    // one.
    text += fmt::format("  Found {} issue(s):\n", findings.size());
    for (const analysis::AuditFinding& finding : findings) {
        text += fmt::format("    [{}] {}\n", coloured_text(finding.kind), finding.description);
        // Clause identifiers are joined with ", "; an empty clause list or an absent suggestion
        // leaves its line out entirely.
        if (!finding.clauses.empty()) text += fmt::format("      Clauses: {}\n", fmt::join(finding.clauses, ", "));
        if (finding.suggestion) text += fmt::format("      Suggestion: {}\n", *finding.suggestion);
    }
    text += "\n";
    return text;
}

}  // namespace quarn::gen
