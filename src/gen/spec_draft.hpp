#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gen/extract_assignment.hpp"
#include "spec/model.hpp"

namespace quarn::gen {

// What `validate_spec` answers: every parse error of a draft, "line {}: {}".
struct ValidateResult {
    bool ok = false;
    std::vector<std::string> errors;

    friend bool operator==(const ValidateResult&, const ValidateResult&) = default;
};

// The four answers of `write_spec`. `target_path` is always the path exactly as
// the model gave it; `resolved_path` the specs root joined with it, as text.
struct SpecWritten {
    std::string target_path;
    std::string resolved_path;
    std::size_t bytes = 0;
    friend bool operator==(const SpecWritten&, const SpecWritten&) = default;
};
struct SpecDryRun {
    std::string target_path;
    std::string resolved_path;
    friend bool operator==(const SpecDryRun&, const SpecDryRun&) = default;
};
struct SpecSkippedExists {
    std::string target_path;
    std::string reason;
    friend bool operator==(const SpecSkippedExists&, const SpecSkippedExists&) = default;
};
struct SpecRejected {
    std::string target_path;
    std::vector<std::string> errors;
    friend bool operator==(const SpecRejected&, const SpecRejected&) = default;
};
using WriteSpecResult = std::variant<SpecWritten, SpecDryRun, SpecSkippedExists, SpecRejected>;

inline constexpr std::string_view kSkippedExistsReason = "target already exists; rerun with --force to overwrite";

// Compact JSON, keys in field order; a write result starts with its "status".
[[nodiscard]] std::string to_json(const ValidateResult& result);
[[nodiscard]] std::string to_json(const WriteSpecResult& result);

// "line {}: {}" (the file name is left out: drafts have none).
[[nodiscard]] std::string format_validation_error(const spec::ParseError& error);

// Parses a draft with the real spec parser; never touches the file system.
[[nodiscard]] ValidateResult validate_draft_spec(std::string_view content);
// The same for a draft to be written at `target`, whose `requires:` entries
// must then name spec files that loading finds, as `check` resolves them.
[[nodiscard]] ValidateResult validate_draft_spec(std::string_view content, const std::filesystem::path& target);

// Where a dry run prints its drafts: one call per draft with the whole block.
using DraftPrinter = std::function<void(std::string_view)>;

// Validates the draft and writes it to <specs_root>/<target_path> (in a dry
// run: prints it instead). Only ever creates or replaces a regular `.quarn.md`
// file strictly below the specs root, never through a link that leads
// outside it, never a file whose final component is a link, and never a
// component beginning with "." or holding a control character. Without
// `force` an existing file is left alone. Throws quarn::Error with the reason
// for a refused target or a failed write; a draft the parser rejects is a
// SpecRejected answer, not an error.
[[nodiscard]] WriteSpecResult write_spec_file(const ExtractAssignment& assignment, std::string_view target_path,
                                              std::string_view content);
[[nodiscard]] WriteSpecResult write_spec_file(const ExtractAssignment& assignment, std::string_view target_path,
                                              std::string_view content, const DraftPrinter& print);

// `path` made absolute against `base` (used only when `path` is relative) and
// folded component by component without touching the file system: "." and
// empty components go, ".." drops the previous component (never the root).
// Returns the components below "/".
[[nodiscard]] std::vector<std::string> normalized_absolute_components(std::string_view path, std::string_view base);

}  // namespace quarn::gen
