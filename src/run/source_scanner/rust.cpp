#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/source_scanner/finder.hpp"

namespace quarn::run::scanner {

using namespace detail;

namespace {

bool starts_trimmed(std::string_view line, std::string_view prefix) {
    return common::trim_start(line).starts_with(prefix);
}

// Where a Rust test's body ends: the line whose "}" closes the first "{"
// from `from` on, or none when the text ends first. String and character
// literals and line comments are skipped, each line starting outside any
// literal.
std::optional<std::size_t> rust_body_end(std::string_view text, const std::vector<Line>& lines, std::size_t from) {
    std::int64_t depth = 0;
    bool opened = false;
    for (std::size_t l = from; l < lines.size(); ++l) {
        bool in_string = false;
        bool in_char = false;
        char prev = ' ';
        for (const char c : text.substr(lines[l].start, lines[l].end - lines[l].start)) {
            if (in_string || in_char) {
                if (c == '"' && prev != '\\' && !in_char) {
                    in_string = false;
                } else if (c == '\'' && prev != '\\' && !in_string) {
                    in_char = false;
                }
            } else if (c == '/' && prev == '/') {
                break;
            } else if (c == '"' && prev != '\\') {
                in_string = true;
            } else if (c == '\'' && prev != '\\') {
                in_char = true;
            } else if (c == '{') {
                ++depth;
                opened = true;
            } else if (c == '}') {
                --depth;
                if (depth == 0 && opened) return l;
            }
            prev = c;
        }
    }
    return std::nullopt;
}

std::string rust_function_name(std::string_view fn_line) {
    std::string_view rest = common::trim_start(fn_line).substr(3);
    std::size_t end = 0;
    while (end < rest.size()) {
        const char c = rest[end];
        if (c == '(' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') break;
        // Other Unicode white space also ends the name.
        std::size_t at = end;
        const char32_t cp = common::next_code_point(rest, at);
        if (cp >= 0x80 && common::is_white_space(cp)) break;
        end = at;
    }
    return std::string(rest.substr(0, end));
}

// Lines split at "\n", a "\r" before it dropped; a final "\n" starts no
// empty last line.
std::vector<Line> plain_lines(std::string_view text) {
    std::vector<Line> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t nl = text.find('\n', start);
        Line l;
        l.start = start;
        l.end = nl == std::string_view::npos ? text.size() : nl;
        if (l.end > start && text[l.end - 1] == '\r' && nl != std::string_view::npos) --l.end;
        lines.push_back(l);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

}  // namespace

// The `#[test]` functions, each with its attributes, its doc comment (the
// summary) and its body.
std::vector<SourceTest> rust_tests(std::string_view text) {
    const std::vector<Line> lines = plain_lines(text);
    const auto line = [&](std::size_t l) { return text.substr(lines[l].start, lines[l].end - lines[l].start); };
    std::vector<SourceTest> tests;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (!starts_trimmed(line(i), "#[test]")) {
            ++i;
            continue;
        }
        std::size_t first = i;
        while (first > 0 && (starts_trimmed(line(first - 1), "#[") || starts_trimmed(line(first - 1), "#!["))) --first;
        std::size_t top = first;
        while (top > 0 && starts_trimmed(line(top - 1), "///")) --top;
        std::string summary;
        for (std::size_t d = top; d < first; ++d) {
            const std::string_view doc = common::trim(common::trim_start(line(d)).substr(3));
            if (!doc.empty()) {
                summary = std::string(doc);
                break;
            }
        }
        std::size_t fn = i + 1;
        while (fn < lines.size() && !starts_trimmed(line(fn), "fn ")) ++fn;
        if (fn >= lines.size()) {
            ++i;
            continue;
        }
        const auto end = rust_body_end(text, lines, fn);
        if (!end) {
            i = fn + 1;
            continue;
        }
        SourceTest t;
        t.name = rust_function_name(line(fn));
        t.summary = std::move(summary);
        t.begin = lines[top].start;
        t.code_begin = lines[first].start;
        t.code_end = lines[*end].end;
        t.end = after_line(text, lines[*end]);
        tests.push_back(std::move(t));
        i = *end + 1;
    }
    return tests;
}

}  // namespace quarn::run::scanner
