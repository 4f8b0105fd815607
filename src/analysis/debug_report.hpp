#pragma once

#include <string>

#include "analysis/bisect.hpp"
#include "analysis/blame.hpp"

namespace quarn::analysis {

// The one JSON line of `debug blame --json`.
[[nodiscard]] std::string render_blame_json(const BlameResult& blame);
// The styled text of `debug blame`.
[[nodiscard]] std::string render_blame_text(const BlameResult& blame);

// The one JSON line of `debug bisect --json`.
[[nodiscard]] std::string render_bisect_json(const BisectResult& bisect);
// The styled text of `debug bisect`.
[[nodiscard]] std::string render_bisect_text(const BisectResult& bisect);

// "2024-03-01 08:00:00 +00:00": a commit date as the bisect text shows it,
// with a fraction of a second only when there is one.
[[nodiscard]] std::string commit_date_text(const common::Timestamp& date);

}  // namespace quarn::analysis
