#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "spec/model.hpp"

namespace quarn::analysis {

// One source function that no clause mentions.
struct UncoveredBehavior {
    std::filesystem::path file;
    std::size_t line = 0;  // 1-based
    std::string description;
    std::string suggested_clause;
    spec::Keyword suggested_keyword = spec::Keyword::Must;
    std::filesystem::path suggested_spec;
    friend bool operator==(const UncoveredBehavior&, const UncoveredBehavior&) = default;
};

using ClauseTextSet = std::unordered_set<std::string>;

// Finds the functions of the source files under `paths` (else under the
// specs' `source:` entries) whose names no clause text mentions. Never fails:
// whatever cannot be read is passed over. With `within`, so is whatever
// resolves outside that directory: a path, or a link met on the walk.
[[nodiscard]] std::vector<UncoveredBehavior> run_survey(
    const std::vector<spec::Spec>& specs, const std::vector<std::filesystem::path>& paths,
    const std::optional<std::filesystem::path>& within = std::nullopt);

// Adds the lower-cased text of every clause (and of the OTHERWISE clauses
// directly under each) of `sections` and their subsections.
void collect_clause_texts(const std::vector<spec::Section>& sections, ClauseTextSet& set);

// Appends one record per uncovered declaration of one file's text.
void scan_source_file(const std::filesystem::path& path, std::string_view content, const ClauseTextSet& set,
                      const std::vector<spec::Spec>& specs, std::vector<UncoveredBehavior>& out);

// The leading identifier of a text (after trimming), or none.
[[nodiscard]] std::optional<std::string> take_identifier(std::string_view text);

// Compares two paths component by component, so "a//b" equals "a/b".
[[nodiscard]] int compare_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quarn::analysis
