#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/audit.hpp"

// The text that `quarn extract` writes about its audit phase.
namespace quarn::gen {

// "[audit]", then "  No issues found in existing specs." or the numbered list
// of findings, then an empty line. Every line ends with a line feed.
[[nodiscard]] std::string render_audit_block(const std::vector<analysis::AuditFinding>& findings);

}  // namespace quarn::gen
