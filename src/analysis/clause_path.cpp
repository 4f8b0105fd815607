/*
 * Turns clause identifiers into relative paths only after spec::clause_id_fault accepts them, so a
 * rejected identifier throws Error before any path is built. checked_clause_parts does the check
 * and the split, clause_path joins the parts as nested directories, and generated_test_file_path
 * runs the same check and then leaves the layout to run::test_file_path.
 */
#include "analysis/clause_path.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "run/generated_layout.hpp"
#include "spec/clause_id_check.hpp"

namespace quarn::analysis {

std::vector<std::string> checked_clause_parts(const std::string& clause_id) {
    if (spec::clause_id_fault(clause_id)) {
        throw Error("invalid clause identifier \"" + common::escape_controls(clause_id) +
                    "\": every part between \"::\" must be a plain name (not empty, \".\" or \"..\", "
                    "without \"/\")");
    }
    std::vector<std::string> parts;
    for (const std::string_view part : spec::clause_id_parts(clause_id)) parts.emplace_back(part);
    return parts;
}

std::filesystem::path clause_path(const std::string& clause_id) {
    std::filesystem::path path;
    for (const std::string& part : checked_clause_parts(clause_id)) path /= part;
    return path;
}

std::filesystem::path generated_test_file_path(const std::filesystem::path& test_dir, const std::string& clause_id,
                                               const std::string& language) {
    (void)checked_clause_parts(clause_id);  // refuses unsafe identifiers
    return run::test_file_path(test_dir.native(), clause_id, language);
}

}  // namespace quarn::analysis
