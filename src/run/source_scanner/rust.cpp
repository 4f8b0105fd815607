#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/source_scanner.hpp"
#include "run/source_scanner/finder.hpp"

namespace quarn::run::scanner {

using namespace detail;

namespace {

bool starts_trimmed(std::string_view line, std::string_view prefix) {
    return common::trim_start(line).starts_with(prefix);
}

// Where a Rust test's body ends: the line whose "}" closes the first "{"
// from `from` on, or none when the text ends first. `code` is the text with
// its literals and comments blanked (rust_code_only).
std::optional<std::size_t> rust_body_end(std::string_view code, const std::vector<Line>& lines, std::size_t from) {
    std::int64_t depth = 0;
    bool opened = false;
    for (std::size_t l = from; l < lines.size(); ++l) {
        for (const char c : code.substr(lines[l].start, lines[l].end - lines[l].start)) {
            if (c == '{') {
                ++depth;
                opened = true;
            } else if (c == '}') {
                --depth;
                if (depth == 0 && opened) return l;
            }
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
    const std::string code = rust_code_only(text);
    std::vector<SourceTest> tests;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (!starts_trimmed(line(i), "#[test]")) {
            ++i;
            continue;
        }
        std::size_t first = i;
        while (first > 0 && (starts_trimmed(line(first - 1), "#[") || starts_trimmed(line(first - 1), "#!["))) --first;
        // The summary is read from the line comments right above the
        // attributes; the test begins at the topmost doc comment of either kind.
        std::size_t top = first;
        while (top > 0 && starts_trimmed(line(top - 1), "///")) --top;
        std::string summary;
        for (std::size_t d = top; d < first && summary.empty(); ++d) summary = std::string(comment_text(line(d)));
        for (;;) {
            if (top > 0 && starts_trimmed(line(top - 1), "///")) {
                --top;
            } else if (const auto open = top > 0 ? rust_block_doc_above(text, lines[top].start) : std::nullopt) {
                top = static_cast<std::size_t>(
                    std::lower_bound(lines.begin(), lines.end(), *open,
                                     [](const Line& l, std::size_t o) { return l.start < o; }) -
                    lines.begin());
            } else {
                break;
            }
        }
        std::size_t fn = i + 1;
        while (fn < lines.size() && !starts_trimmed(line(fn), "fn ")) ++fn;
        if (fn >= lines.size()) {
            ++i;
            continue;
        }
        const auto end = rust_body_end(code, lines, fn);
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

namespace quarn::run {

namespace {

bool rust_word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

std::optional<std::size_t> rust_block_doc_above(std::string_view text, std::size_t line_start) {
    const auto line_begin = [&](std::size_t at) {
        const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        return nl == std::string_view::npos ? 0 : nl + 1;
    };
    if (line_start == 0) return std::nullopt;
    const std::size_t end = line_start - 1;  // the line break
    const std::string_view last = common::trim_end(text.substr(line_begin(end), end - line_begin(end)));
    if (!last.ends_with("*/")) return std::nullopt;
    const std::size_t close = line_begin(end) + last.size();
    // Up to the line whose comment, nested ones counted, closes just there.
    constexpr int kMostLines = 256;
    std::size_t at = line_start;
    for (int lines = 0; at > 0 && lines < kMostLines; ++lines) {
        at = line_begin(at - 1);
        const std::string_view first = common::trim_start(text.substr(at, close - at));
        if (!first.starts_with("/*")) continue;
        int depth = 0;
        std::size_t k = 0;
        for (; k + 1 < first.size(); ++k) {
            if (first[k] == '/' && first[k + 1] == '*') {
                ++depth;
                ++k;
            } else if (first[k] == '*' && first[k + 1] == '/') {
                --depth;
                ++k;
                if (depth == 0) break;
            }
        }
        if (depth != 0 || k + 1 != first.size()) continue;  // not one comment from here to there
        const bool doc = first.starts_with("/**") && !first.starts_with("/***") && !first.starts_with("/**/");
        return doc ? std::optional(at) : std::nullopt;
    }
    return std::nullopt;
}

// `text` with its comments and the insides of its string and character
// literals blanked, line breaks kept: a brace or a `fn` in a string or a
// comment is not code.
std::string rust_code_only(std::string_view text) {
    constexpr std::size_t npos = std::string_view::npos;
    const std::size_t n = text.size();
    std::string out(text);
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < n; ++k) {
            if (out[k] != '\n') out[k] = ' ';
        }
    };
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            const std::size_t nl = std::min(text.find('\n', i), n);
            blank(i, nl);
            i = nl;
        } else if (c == '/' && next == '*') {
            std::size_t k = i + 2;
            for (int depth = 1; k < n && depth > 0;) {
                if (text.substr(k, 2) == "/*") {
                    ++depth;
                    k += 2;
                } else if (text.substr(k, 2) == "*/") {
                    --depth;
                    k += 2;
                } else {
                    ++k;
                }
            }
            blank(i, k);
            i = k;
        } else if (c == '"') {
            std::size_t k = i + 1;
            while (k < n && text[k] != '"') k += text[k] == '\\' ? 2 : 1;
            blank(i, std::min(n, k + 1));
            i = std::min(n, k + 1);
        } else if (c == '\'') {
            // A character literal; a lifetime or a label is code.
            std::size_t close = npos;
            if (next == '\\') {
                close = text.find('\'', i + 3);
                if (close != npos && close - i > 12) close = npos;
            } else if (i + 1 < n) {
                const auto lead = static_cast<unsigned char>(next);
                const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                if (i + 1 + len < n && text[i + 1 + len] == '\'') close = i + 1 + len;
            }
            if (close == npos) {
                ++i;
            } else {
                blank(i, close + 1);
                i = close + 1;
            }
        } else if (rust_word_byte(c)) {
            // A raw string, `r"…"`, `r#"…"#` and their byte forms.
            std::size_t k = i + (c == 'b' && next == 'r' ? 2 : c == 'r' ? 1 : 0);
            std::size_t hashes = 0;
            if (k > i) {
                while (k < n && text[k] == '#') {
                    ++hashes;
                    ++k;
                }
            }
            if (k > i && k < n && text[k] == '"') {
                const std::string close = "\"" + std::string(hashes, '#');
                const std::size_t end = text.find(close, k + 1);
                const std::size_t stop = end == npos ? n : end + close.size();
                blank(i, stop);
                i = stop;
            } else {
                while (i < n && rust_word_byte(text[i])) ++i;
            }
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace quarn::run
