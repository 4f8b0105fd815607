#pragma once

#include <string>
#include <vector>

#include "run/report/report_common.hpp"
#include "run/result.hpp"
#include "spec/model.hpp"

namespace quarn::run {

enum class Color { Off, On };

// The terminal report as text: per spec a heading and a rule, per section
// one line per clause with its status, then the counts and MUST coverage.
[[nodiscard]] std::string render_terminal_report(const RunResult& run, const std::vector<spec::Spec>& specs,
                                                 Color color);

// Whether a report with these options is coloured: `always`, or `auto` while
// standard output is a terminal.
[[nodiscard]] Color resolve_color(ColorChoice choice);

// Renders the report and writes it to standard output in one piece. Throws
// quarn::Error with the system's text when the write or flush fails.
void print_terminal_report(const RunResult& run, const std::vector<spec::Spec>& specs, const ReportOptions& options);

}  // namespace quarn::run
