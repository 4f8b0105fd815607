/*
 * Renders survey records as JSON, one record a line, or as a coloured text list, both in the order
 * given. The text form prints a spec heading each time the suggested spec changes, so it relies on
 * records being grouped as run_survey's sort leaves them. The suggested keyword is written by
 * neither form.
 */
#include "analysis/survey_report.hpp"

#include <fmt/format.h>

#include "common/json_writer.hpp"
#include "common/path_text.hpp"

namespace quarn::analysis {

std::string render_survey_json(const std::vector<UncoveredBehavior>& found) {
    std::string out;
    common::JsonWriter w(out);
    w.begin_object().key("uncovered").begin_array(common::JsonLayout::Lines);
    for (const UncoveredBehavior& b : found) {
        w.begin_object(common::JsonLayout::Inline);
        w.field("file", common::path_text(b.file));
        w.field("line", b.line);
        w.field("description", b.description);
        w.field("suggested_clause", b.suggested_clause);
        w.field("suggested_spec", common::path_text(b.suggested_spec));
        w.end_object();
    }
    w.end_array().end_object();
    // The trailing newline makes the document end a line.
    return out + "\n";
}

std::string render_survey_text(const std::vector<UncoveredBehavior>& found) {
    if (found.empty()) return "No uncovered behaviors found.\n";
    std::string out = fmt::format("Found {} uncovered behaviors:\n\n", found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const UncoveredBehavior& b = found[i];
        // With ungrouped input, the same spec heading would appear more than once. Comparing by
        // components lets "quarn//x.quarn.md" and "quarn/x.quarn.md" share one heading.
        if (i == 0 || compare_path_components(b.suggested_spec, found[i - 1].suggested_spec) != 0) {
            out += fmt::format("  \x1b[1m{}\x1b[0m\n", common::path_text(b.suggested_spec));
        }
        out += fmt::format("    {}:{} - {}\n", common::path_text(b.file), b.line, b.description);
        out += fmt::format("      Suggested: \x1b[33m{}\x1b[0m\n", b.suggested_clause);
    }
    return out;
}

}  // namespace quarn::analysis
