/*
 * Finds top-level Python test functions in a lexed text. A statement is a line that starts at
 * column zero, outside brackets, strings and continuations. Each def or async def named test…
 * becomes a test whose body runs to its last code line before the next statement, with its
 * decorators above. When no comment sits above the test, docstring_line supplies the summary from
 * the body's first string.
 */
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "run/source_scanner/finder.hpp"

namespace quarn::run::scanner {

using namespace detail;

namespace {

// The first non-empty line of the docstring that opens a body.
std::string docstring_line(const Finder& f, std::size_t from, std::size_t to) {
    const std::string_view text = f.text();
    const std::vector<Line>& lines = f.lines();
    for (std::size_t l = from; l < to; ++l) {
        if (!lines[l].in_code || lines[l].depth != 0 || lines[l].first_code == std::string_view::npos) continue;
        std::string_view rest = text.substr(lines[l].first_code);
        // String prefixes such as r or u are skipped, so a raw or unicode docstring is still
        // found; if the next character is not a quote, there is no docstring.
        while (!rest.empty() && (rest[0] == 'r' || rest[0] == 'R' || rest[0] == 'u' || rest[0] == 'U')) {
            rest.remove_prefix(1);
        }
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return {};
        // A triple quote closes only on the same three characters; the text is cut at the first
        // such close, or runs to the text's end when none follows.
        const bool triple = rest.size() >= 3 && rest[1] == rest[0] && rest[2] == rest[0];
        const std::string close(triple ? 3 : 1, rest[0]);
        rest.remove_prefix(close.size());
        rest = rest.substr(0, rest.find(close));
        while (!rest.empty()) {
            const std::size_t nl = rest.find('\n');
            const std::string_view piece = common::trim(rest.substr(0, nl));
            if (!piece.empty()) return std::string(piece);
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        return {};
    }
    return {};
}

}  // namespace

// Top-level `def test…` (or `async def`), with its decorators.
std::vector<SourceTest> python_tests(const Finder& f) {
    const std::string_view text = f.text();
    const std::vector<Line>& lines = f.lines();
    std::vector<SourceTest> tests;
    const auto statement = [&](std::size_t l) {
        const Line& line = lines[l];
        return line.depth == 0 && line.in_code && !line.continued && line.first_code == line.start &&
               text[line.start] != '#';
    };
    for (std::size_t h = 0; h < lines.size(); ++h) {
        if (!statement(h)) continue;
        std::string_view rest = f.line_text(h);
        if (rest.starts_with("async") && rest.size() > 5 && is_space(rest[5])) {
            rest = rest.substr(skip_spaces(rest, 5));
        }
        if (!rest.starts_with("def") || rest.size() < 4 || !is_space(rest[3])) continue;
        const std::size_t name_at = skip_spaces(rest, 3);
        const std::string_view name = identifier_at(rest, name_at);
        if (!name.starts_with("test") || next_char(rest, name_at + name.size()) != '(') continue;
        std::size_t next = h + 1;
        while (next < lines.size() && !statement(next)) ++next;
        std::size_t last = h;
        for (std::size_t l = h + 1; l < next; ++l) {
            // A comment at column zero after the body does not extend the test, so it stays with
            // whatever follows; an indented comment does extend it.
            const bool top_comment = comment_only(lines[l]) && lines[l].in_code && text[lines[l].start] == '#';
            if (!blank(lines[l]) && !top_comment) last = l;
        }
        // Decorators above, each a statement of its own (which may span lines).
        std::size_t first = h;
        for (std::size_t p = h; p > 0;) {
            --p;
            if (comment_only(lines[p])) continue;
            while (p > 0 && !statement(p) && !blank(lines[p])) --p;
            if (!statement(p) || text[lines[p].start] != '@') break;
            first = p;
        }
        SourceTest t = f.make(std::string(name), first, last);
        if (t.summary.empty()) t.summary = docstring_line(f, h + 1, next);
        tests.push_back(std::move(t));
    }
    return tests;
}

}  // namespace quarn::run::scanner
