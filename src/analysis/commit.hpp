#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"

namespace quarn::analysis {

// One commit read from git history.
struct CommitInfo {
    std::string hash;        // %H
    std::string message;     // %s, the subject line
    std::string author;      // "%an <%ae>"
    common::Timestamp date;  // %aI, held in UTC (offset_seconds is 0)
    friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

// One line of `git log` written with kLogFormat; none when it has fewer than
// four "|"-separated parts or its date does not read as RFC 3339.
[[nodiscard]] std::optional<CommitInfo> parse_log_line(std::string_view line);

// Every readable line of a whole log output, in git's order.
[[nodiscard]] std::vector<CommitInfo> parse_log(std::string_view output);

}  // namespace quarn::analysis
