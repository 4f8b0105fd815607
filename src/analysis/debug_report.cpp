/*
 * Renders blame and bisect results for the debug commands, either as one JSON object line built
 * with JsonWriter or as text with ANSI bold and colour escapes. In JSON a commit is an object of
 * hash, message and author; the text forms shorten hashes with short_hash, and the bisect text
 * adds the commit date through commit_date_text.
 */
#include "analysis/debug_report.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/json_writer.hpp"

namespace quarn::analysis {

namespace {

using common::JsonLayout;
using common::JsonWriter;

void commit_json(JsonWriter& w, const CommitInfo& c) {
    w.begin_object(JsonLayout::Inline).field("hash", c.hash).field("message", c.message).field("author", c.author);
    w.end_object();
}

}  // namespace

std::string render_blame_json(const BlameResult& b) {
    std::string out;
    JsonWriter w(out);
    w.begin_object(JsonLayout::Inline).field("clause_id", b.clause_id).field("narrative", b.narrative);
    w.key("likely_commit");
    if (b.likely_commit) {
        commit_json(w, *b.likely_commit);
    } else {
        // The key is written even without a commit, as null, so every blame JSON line has the same
        // keys.
        w.value(nullptr);
    }
    w.field("suggested_fix", b.suggested_fix).end_object();
    return out + "\n";
}

std::string render_blame_text(const BlameResult& b) {
    std::string out = fmt::format("\x1b[1mBlame: {}\x1b[0m\n\n{}\n", b.clause_id, b.narrative);
    if (b.likely_commit) {
        out += fmt::format("\nLikely commit: \x1b[33m{}\x1b[0m {} ({})\n", short_hash(b.likely_commit->hash),
                           b.likely_commit->message, b.likely_commit->author);
    }
    if (b.suggested_fix) out += fmt::format("\nSuggested fix: {}\n", *b.suggested_fix);
    return out;
}

std::string render_bisect_json(const BisectResult& b) {
    std::string out;
    JsonWriter w(out);
    w.begin_object(JsonLayout::Inline).field("clause_id", b.clause_id).key("breaking_commit");
    commit_json(w, b.breaking_commit);
    // The commit date and any warning are not part of the bisect JSON.
    w.field("diff_summary", b.diff_summary).end_object();
    return out + "\n";
}

std::string render_bisect_text(const BisectResult& b) {
    const CommitInfo& c = b.breaking_commit;
    std::string out = fmt::format("\x1b[1mBisect result for {}\x1b[0m\n\n", b.clause_id);
    out += fmt::format("Breaking commit: \x1b[31m{}\x1b[0m\n", short_hash(c.hash));
    out += fmt::format("  Message: {}\n", c.message);
    out += fmt::format("  Author:  {}\n", c.author);
    out += fmt::format("  Date:    {}\n", commit_date_text(c.date));
    // An empty diff summary drops the whole section, heading included.
    if (!b.diff_summary.empty()) out += fmt::format("\nDiff summary:\n{}\n", b.diff_summary);
    return out;
}

std::string commit_date_text(const common::Timestamp& date) {
    // The UTC form with the offset's local time: shift, then print as UTC.
    common::Timestamp local = date;
    // Example: 08:00 at +02:00 is held as 06:00Z with offset 7200; adding 7200 gives 08:00Z,
    // printed "2024-03-01T08:00:00Z", the "T" at index 10 becomes a space, the "Z" is dropped and
    // " +02:00" appended. Dates from parse_log carry offset 0 and so print "+00:00".
    local.unix_seconds += date.offset_seconds;
    local.offset_seconds = 0;
    std::string text = common::format_rfc3339_utc(local);  // "YYYY-MM-DDTHH:MM:SS[.f]Z"
    text[10] = ' ';
    text.pop_back();
    const int offset = date.offset_seconds;
    // The sign is taken separately and the magnitude split into hours and minutes: -5400 gives 90
    // minutes, printed "-01:30".
    const int minutes = std::abs(offset) / 60;
    text += fmt::format(" {}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

}  // namespace quarn::analysis
