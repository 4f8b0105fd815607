#include "analysis/survey_report.hpp"

#include <fmt/format.h>

#include "common/path_text.hpp"
#include "run/json_text.hpp"

namespace quarn::analysis {

std::string render_survey_json(const std::vector<UncoveredBehavior>& found) {
    std::string out = "{\n  \"uncovered\": [\n";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const UncoveredBehavior& b = found[i];
        out += "    {\"file\": ";
        run::append_json_string(out, common::path_text(b.file));
        out += ", \"line\": " + std::to_string(b.line) + ", \"description\": ";
        run::append_json_string(out, b.description);
        out += ", \"suggested_clause\": ";
        run::append_json_string(out, b.suggested_clause);
        out += ", \"suggested_spec\": ";
        run::append_json_string(out, common::path_text(b.suggested_spec));
        out += i + 1 < found.size() ? "},\n" : "}\n";
    }
    out += "  ]\n}\n";
    return out;
}

std::string render_survey_text(const std::vector<UncoveredBehavior>& found) {
    if (found.empty()) return "No uncovered behaviors found.\n";
    std::string out = fmt::format("Found {} uncovered behaviors:\n\n", found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const UncoveredBehavior& b = found[i];
        if (i == 0 || compare_path_components(b.suggested_spec, found[i - 1].suggested_spec) != 0) {
            out += fmt::format("  \x1b[1m{}\x1b[0m\n", common::path_text(b.suggested_spec));
        }
        out += fmt::format("    {}:{} - {}\n", common::path_text(b.file), b.line, b.description);
        out += fmt::format("      Suggested: \x1b[33m{}\x1b[0m\n", b.suggested_clause);
    }
    return out;
}

}  // namespace quarn::analysis
