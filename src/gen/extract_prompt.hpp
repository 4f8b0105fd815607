#pragma once

#include <string>
#include <string_view>

#include "gen/extract_assignment.hpp"

namespace quarn::gen {

// The system prompt of an extraction agent: its job, workflow, spec style,
// output paths, the dry-run note when it applies, and the full spec grammar.
// Depends only on the assignment's specs_root and dry_run.
[[nodiscard]] std::string build_extraction_prompt(const ExtractAssignment& assignment);

// The first user message of an extraction agent (no trailing line feed).
[[nodiscard]] std::string extraction_first_message(std::string_view assignment_id);

}  // namespace quarn::gen
