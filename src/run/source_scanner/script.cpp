#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "run/source_scanner/finder.hpp"

namespace quarn::run::scanner {

using namespace detail;

namespace {

// The value of the string literal at `at` (a template without
// substitutions counts); none for anything else.
std::optional<std::string> literal_at(std::string_view text, std::size_t at) {
    const char quote = at < text.size() ? text[at] : '\0';
    if (quote != '"' && quote != '\'' && quote != '`') return std::nullopt;
    std::string value;
    for (std::size_t k = at + 1; k < text.size(); ++k) {
        const char c = text[k];
        if (c == quote) return value;
        if (c == '\n' && quote != '`') return std::nullopt;
        if (c == '$' && quote == '`' && k + 1 < text.size() && text[k + 1] == '{') return std::nullopt;
        if (c != '\\' || k + 1 >= text.size()) {
            value += c;
            continue;
        }
        const char e = text[++k];
        switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '\n': break;
            default: value += e; break;
        }
    }
    return std::nullopt;
}

// A table test's name: its title up to the first value put into it
// (`%i`, `$a`), which is the part every case's reported name begins with.
// A title made only of values names nothing.
std::optional<std::string> table_test_name(std::string title) {
    title.resize(std::min(title.find_first_of("%$"), title.size()));
    const std::string_view name = common::trim_end(title);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Past the modifiers of a call (`.only`, `.skip`, …) from `after`, the end
// of its callee: where the first other character stands.
std::size_t past_modifiers(std::string_view text, std::size_t after) {
    static constexpr std::string_view kModifiers[] = {"only", "skip", "concurrent", "failing", "todo"};
    while (after < text.size() && text[after] == '.') {
        const std::string_view modifier = identifier_at(text, after + 1);
        if (std::find(std::begin(kModifiers), std::end(kModifiers), modifier) == std::end(kModifiers)) break;
        after += 1 + modifier.size();
    }
    return after;
}

}  // namespace

// Top-level `test(` and `it(` calls, modified or not, whose title is a
// literal; a table of them (`test.each(rows)(title, fn)`, or rows given as
// a tagged template) counts as one test.
std::vector<SourceTest> script_tests(const Finder& f) {
    const std::string_view text = f.text();
    const std::vector<Line>& lines = f.lines();
    std::vector<SourceTest> tests;
    for (std::size_t h = 0; h < lines.size(); ++h) {
        const Line& line = lines[h];
        if (line.depth != 0 || !line.in_code || line.first_code == std::string_view::npos) continue;
        const std::size_t at = line.first_code;
        const std::string_view callee = identifier_at(text, at);
        if (callee != "test" && callee != "it") continue;
        // A modified call (`test.only(`, `it.concurrent.skip(`) is the same
        // test: a rewrite without the modifier replaces it.
        std::size_t after = past_modifiers(text, at + callee.size());
        constexpr std::string_view kEach = "each";
        const bool table = after < text.size() && text[after] == '.' && identifier_at(text, after + 1) == kEach;
        if (table) {
            // Past the rows, to the call that takes the title.
            after = skip_spaces(text, after + 1 + kEach.size());
            if (after >= text.size()) continue;
            if (text[after] == '`') {
                const Span* next = f.first_span_after(after + 1, '(');
                if (next == nullptr) continue;
                std::size_t end = next->open;
                while (end > after && (is_space(text[end - 1]) || text[end - 1] == '\n')) --end;
                if (end <= after + 1 || text[end - 1] != '`') continue;
                after = end;
            } else {
                const Span* rows = f.span_at(after);
                if (rows == nullptr || text[after] != '(') continue;
                after = skip_white(text, rows->close + 1);
            }
        }
        const std::size_t paren = skip_spaces(text, after);
        const Span* call = f.span_at(paren);
        if (call == nullptr || text[paren] != '(') continue;
        std::optional<std::string> title = literal_at(text, skip_white(text, paren + 1));
        if (title && table) title = table_test_name(std::move(*title));
        if (!title) continue;
        const std::size_t last = f.line_of(call->close);
        tests.push_back(f.make(*title, h, last));
        h = last;
    }
    return tests;
}

std::vector<ScriptBlock> script_blocks(const Finder& f) {
    const std::string_view text = f.text();
    const std::vector<Line>& lines = f.lines();
    std::vector<ScriptBlock> blocks;
    for (std::size_t h = 0; h < lines.size(); ++h) {
        const Line& line = lines[h];
        if (!line.in_code || line.first_code == std::string_view::npos) continue;
        const std::size_t at = line.first_code;
        const std::string_view callee = identifier_at(text, at);
        if (callee != "describe" && callee != "suite" && callee != "test" && callee != "it") continue;
        const std::size_t paren = skip_spaces(text, past_modifiers(text, at + callee.size()));
        if (paren >= text.size() || text[paren] != '(') continue;
        std::optional<std::string> title = literal_at(text, skip_white(text, paren + 1));
        if (!title) continue;
        // Its lines: up to the first one back at its own depth.
        std::size_t last = h;
        while (last + 1 < lines.size() && lines[last + 1].depth > line.depth) ++last;
        blocks.push_back({std::move(*title), text.substr(line.start, lines[last].end - line.start)});
    }
    return blocks;
}

}  // namespace quarn::run::scanner
