#pragma once

#include <string>
#include <vector>

#include "analysis/survey.hpp"

namespace quarn::analysis {

// The JSON document of `analyze survey --json`: one record a line.
[[nodiscard]] std::string render_survey_json(const std::vector<UncoveredBehavior>& found);

// The human-readable list of `analyze survey`, grouped under each change of
// suggested spec, with its bold and yellow escape sequences.
[[nodiscard]] std::string render_survey_text(const std::vector<UncoveredBehavior>& found);

}  // namespace quarn::analysis
