#include "run/formats/tap.hpp"

#include <optional>

#include "common/shared_text.hpp"
#include "common/unicode.hpp"
#include "run/formats/lines.hpp"

namespace quarn::run {

namespace {

bool starts_with_ascii_upper(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool visible_ascii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x80;
}

// common::trim_start and common::trim, without the call for the usual text
// that starts (and ends) with a visible ASCII character.
std::string_view trim_leading(std::string_view text) {
    if (!text.empty() && visible_ascii(text.front())) return text;
    return common::trim_start(text);
}

std::string_view trim_both(std::string_view text) {
    if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
    return common::trim(text);
}

// The YAML block of the point just read, when the next line opens one
// ("---" indented deeper than the point), says `type: 'suite'` at its top
// level: node writes that for a describe(), whose point only sums up the
// tests inside it.
bool yaml_block_names_a_suite(Lines::iterator next, Lines::iterator end, std::size_t point_indent) {
    if (next == end) return false;
    std::string_view open = *next;
    const std::size_t open_size = open.size();
    open = trim_leading(open);
    const std::size_t block_indent = open_size - open.size();
    if (block_indent <= point_indent || common::trim(open) != "---") return false;
    for (++next; next != end; ++next) {
        std::string_view line = *next;
        const std::size_t size = line.size();
        line = trim_leading(line);
        if (common::trim(line) == "...") return false;
        // A block that is never closed ends where its indentation does.
        if (!line.empty() && size - line.size() < block_indent) return false;
        if (size - line.size() != block_indent || !line.starts_with("type:")) continue;
        const std::string_view value = common::trim(line.substr(5));
        return value == "suite" || value == "'suite'" || value == "\"suite\"";
    }
    return false;
}

}  // namespace

std::vector<TestResult> parse_tap(std::string_view text, const ExpectedNameMap& map) {
    std::vector<TestResult> results;
    // Sized once from a count of the test points: a large output would
    // otherwise leave the vector up to twice the size it needs.
    std::size_t points = 0;
    for (std::string_view line : Lines(text)) {
        line = trim_leading(line);
        if (line.starts_with("ok ") || line.starts_with("not ok ")) ++points;
    }
    results.reserve(points);
    common::SharedTextPool names;
    std::string scratch;
    // Every test point is a result, the parent of subtests (node's t.test())
    // included: its own verdict is the clause's. Only a describe() suite adds
    // none.
    const Lines lines(text);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        std::string_view line = *it;
        const std::size_t full_size = line.size();
        line = trim_leading(line);
        if (line.size() <= 2) continue;
        const std::size_t indent = full_size - line.size();

        bool passing = false;
        if (line.starts_with("ok ")) {
            passing = true;
            line.remove_prefix(3);
        } else if (line.starts_with("not ok ")) {
            line.remove_prefix(7);
        } else {
            continue;
        }

        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        std::string_view rest = line.substr(digits);
        if (rest.empty()) continue;
        if (auto next = it; yaml_block_names_a_suite(++next, lines.end(), indent)) continue;
        rest = trim_leading(rest);
        if (rest.starts_with('-')) rest = trim_leading(rest.substr(1));

        TestResult result;
        std::string_view description = rest;
        bool skipped = false;
        if (const std::size_t hash = rest.find(" # "); hash != std::string_view::npos) {
            description = rest.substr(0, hash);
            const std::string_view directive = common::trim(rest.substr(hash + 3));
            if (starts_with_ascii_upper(directive, "SKIP") ||
                starts_with_ascii_upper(directive, "TODO")) {
                skipped = true;
                result.status = TestStatus::Skipped;
                result.set_message(std::string(directive));
            }
        }
        description = trim_both(description);
        if (!skipped) {
            result.status = passing ? TestStatus::Passed : TestStatus::Failed;
            if (!passing) result.set_message("test failed");
        }
        result.clause_id = names.add(resolve_clause_id(description, map, scratch));
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quarn::run
