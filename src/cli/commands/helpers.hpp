#pragma once

#include <optional>
#include <string>

#include "cli/args.hpp"
#include "config/project.hpp"
#include "run/report/report_common.hpp"
#include "spec/graph.hpp"
#include "spec/model.hpp"

// What the command handlers share: the report options. Loading the project
// is config/project.hpp's, clause lookup and counting spec/queries.hpp's.
namespace quarn::cli {

// The report options of `--quiet` and `--color`.
[[nodiscard]] run::ReportOptions report_options(const Cli& cli);

// `run` and `generate` take a PATH but always cover every spec: one warning
// line on standard error says so when one is given.
void warn_unused_path(const std::optional<std::string>& path);

}  // namespace quarn::cli
