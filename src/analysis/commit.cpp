/*
 * Reads git log output written with kLogFormat into CommitInfo values, one line at a time. A line
 * that does not fit is skipped rather than failing the whole log.
 */
#include "analysis/commit.hpp"

namespace quarn::analysis {

std::optional<CommitInfo> parse_log_line(std::string_view line) {
    std::string_view parts[3];
    // Each of the first three fields ends at the next "|"; a "|" inside the subject moves the
    // split to that point.
    for (auto& part : parts) {
        const std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) return std::nullopt;
        part = line.substr(0, bar);
        line.remove_prefix(bar + 1);
    }
    // The fourth part is the rest of the line, "|" included.
    std::optional<common::Timestamp> date = common::parse_rfc3339(line);
    if (!date) return std::nullopt;
    // unix_seconds already names the instant, so clearing only the offset holds the commit in UTC.
    date->offset_seconds = 0;
    return CommitInfo{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), *date};
}

std::vector<CommitInfo> parse_log(std::string_view output) {
    std::vector<CommitInfo> commits;
    while (!output.empty()) {
        const std::size_t nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        if (auto commit = parse_log_line(line)) commits.push_back(std::move(*commit));
        // A last line without a trailing newline is still parsed before the loop ends.
        if (nl == std::string_view::npos) break;
        output.remove_prefix(nl + 1);
    }
    return commits;
}

}  // namespace quarn::analysis
