#pragma once

#include <string>
#include <vector>

#include "run/result.hpp"
#include "spec/model.hpp"

namespace quarn::run {

// The JSON report, pretty-printed with two-space indents and without a final
// line feed: per spec the clauses that are pending or have a result, then
// "unmatched", the failed and errored results no clause shows (name, status,
// message), then the summary counts, whose failed and errored include those,
// with MUST coverage, then the run's total duration.
[[nodiscard]] std::string render_json_report(const RunResult& run, const std::vector<spec::Spec>& specs);

}  // namespace quarn::run
