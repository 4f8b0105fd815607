#include "run/source_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/source_lexer.hpp"

namespace quarn::run {
namespace {

using namespace detail;

std::string_view identifier_at(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_word(text[end])) ++end;
    return text.substr(at, end - at);
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// The first character from `at` on that is not a blank or tab, or NUL.
char next_char(std::string_view text, std::size_t at) {
    at = skip_spaces(text, at);
    return at < text.size() ? text[at] : '\0';
}

// The text of a comment line without its markers.
std::string_view comment_text(std::string_view line) {
    line = common::trim(line);
    for (const std::string_view marker : {"///", "//", "/**", "/*", "#", "*/", "*"}) {
        if (line.starts_with(marker)) {
            line.remove_prefix(marker.size());
            break;
        }
    }
    if (line.ends_with("*/")) line.remove_suffix(2);
    return common::trim(line);
}

class Finder {
public:
    Finder(std::string_view text, const Lexed& lexed) : text_(text), lines_(lexed.lines), spans_(lexed.spans) {}

    std::string_view line_text(std::size_t l) const {
        return text_.substr(lines_[l].start, lines_[l].end - lines_[l].start);
    }
    std::size_t line_of(std::size_t offset) const {
        const auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                                         [](std::size_t o, const Line& l) { return o < l.start; });
        return static_cast<std::size_t>(it - lines_.begin()) - 1;
    }
    const Span* span_at(std::size_t open) const {
        const auto it = std::lower_bound(spans_.begin(), spans_.end(), open,
                                         [](const Span& s, std::size_t o) { return s.open < o; });
        return it != spans_.end() && it->open == open && it->close != std::string_view::npos ? &*it : nullptr;
    }
    const Span* first_span_after(std::size_t offset, char kind) const {
        auto it = std::lower_bound(spans_.begin(), spans_.end(), offset,
                                   [](const Span& s, std::size_t o) { return s.open < o; });
        for (; it != spans_.end(); ++it) {
            if (it->kind == kind) return it->close != std::string_view::npos ? &*it : nullptr;
        }
        return nullptr;
    }

    // A test from header line `h` through line `last`, with the comment
    // lines right above `first` (its first line of code) as its doc.
    SourceTest make(std::string name, std::size_t first, std::size_t last) const {
        std::size_t top = first;
        while (top > 0 && comment_only(lines_[top - 1])) --top;
        SourceTest t;
        t.name = std::move(name);
        t.begin = lines_[top].start;
        t.code_begin = lines_[first].start;
        t.code_end = lines_[last].end;
        t.end = after_line(text_, lines_[last]);
        for (std::size_t l = top; l < first; ++l) {
            const std::string_view doc = comment_text(line_text(l));
            if (!doc.empty()) {
                t.summary = std::string(doc);
                break;
            }
        }
        return t;
    }

    std::vector<SourceTest> python() const {
        std::vector<SourceTest> tests;
        const auto statement = [&](std::size_t l) {
            const Line& line = lines_[l];
            return line.depth == 0 && line.in_code && !line.continued && line.first_code == line.start &&
                   text_[line.start] != '#';
        };
        for (std::size_t h = 0; h < lines_.size(); ++h) {
            if (!statement(h)) continue;
            std::string_view rest = line_text(h);
            if (rest.starts_with("async") && rest.size() > 5 && is_space(rest[5])) {
                rest = rest.substr(skip_spaces(rest, 5));
            }
            if (!rest.starts_with("def") || rest.size() < 4 || !is_space(rest[3])) continue;
            const std::size_t name_at = skip_spaces(rest, 3);
            const std::string_view name = identifier_at(rest, name_at);
            if (!name.starts_with("test") || next_char(rest, name_at + name.size()) != '(') continue;
            std::size_t next = h + 1;
            while (next < lines_.size() && !statement(next)) ++next;
            std::size_t last = h;
            for (std::size_t l = h + 1; l < next; ++l) {
                const bool top_comment = comment_only(lines_[l]) && lines_[l].in_code && text_[lines_[l].start] == '#';
                if (!blank(lines_[l]) && !top_comment) last = l;
            }
            // Decorators above, each a statement of its own (which may span lines).
            std::size_t first = h;
            for (std::size_t p = h; p > 0;) {
                --p;
                if (comment_only(lines_[p])) continue;
                while (p > 0 && !statement(p) && !blank(lines_[p])) --p;
                if (!statement(p) || text_[lines_[p].start] != '@') break;
                first = p;
            }
            SourceTest t = make(std::string(name), first, last);
            if (t.summary.empty()) t.summary = docstring_line(h + 1, next);
            tests.push_back(std::move(t));
        }
        return tests;
    }

    // The first non-empty line of the docstring that opens a body.
    std::string docstring_line(std::size_t from, std::size_t to) const {
        for (std::size_t l = from; l < to; ++l) {
            if (!lines_[l].in_code || lines_[l].depth != 0 || lines_[l].first_code == std::string_view::npos) continue;
            std::string_view rest = text_.substr(lines_[l].first_code);
            while (!rest.empty() && (rest[0] == 'r' || rest[0] == 'R' || rest[0] == 'u' || rest[0] == 'U')) {
                rest.remove_prefix(1);
            }
            if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return {};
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

    std::vector<SourceTest> go() const {
        std::vector<SourceTest> tests;
        for (std::size_t h = 0; h < lines_.size(); ++h) {
            const Line& line = lines_[h];
            if (line.depth != 0 || !line.in_code || line.first_code != line.start) continue;
            const std::string_view rest = line_text(h);
            if (!rest.starts_with("func") || rest.size() < 5 || !is_space(rest[4])) continue;
            const std::size_t name_at = skip_spaces(rest, 4);
            const std::string_view name = identifier_at(rest, name_at);
            if (!name.starts_with("Test") && !name.starts_with("test")) continue;
            if (next_char(rest, name_at + name.size()) != '(') continue;
            const Span* body = first_span_after(line.start + name_at, '{');
            if (body == nullptr) continue;
            const std::size_t last = line_of(body->close);
            tests.push_back(make(std::string(name), h, last));
            h = last;
        }
        return tests;
    }

    std::vector<SourceTest> script() const {
        std::vector<SourceTest> tests;
        for (std::size_t h = 0; h < lines_.size(); ++h) {
            const Line& line = lines_[h];
            if (line.depth != 0 || !line.in_code || line.first_code == std::string_view::npos) continue;
            const std::size_t at = line.first_code;
            const std::string_view callee = identifier_at(text_, at);
            if (callee != "test" && callee != "it") continue;
            const std::size_t paren = skip_spaces(text_, at + callee.size());
            const Span* call = span_at(paren);
            if (call == nullptr || text_[paren] != '(') continue;
            std::size_t arg = paren + 1;
            while (arg < call->close && (is_space(text_[arg]) || text_[arg] == '\n')) ++arg;
            const std::optional<std::string> title = literal_at(arg);
            if (!title) continue;
            const std::size_t last = line_of(call->close);
            tests.push_back(make(*title, h, last));
            h = last;
        }
        return tests;
    }

    // The value of the string literal at `at` (a template without
    // substitutions counts); none for anything else.
    std::optional<std::string> literal_at(std::size_t at) const {
        const char quote = at < text_.size() ? text_[at] : '\0';
        if (quote != '"' && quote != '\'' && quote != '`') return std::nullopt;
        std::string value;
        for (std::size_t k = at + 1; k < text_.size(); ++k) {
            const char c = text_[k];
            if (c == quote) return value;
            if (c == '\n' && quote != '`') return std::nullopt;
            if (c == '$' && quote == '`' && k + 1 < text_.size() && text_[k + 1] == '{') return std::nullopt;
            if (c != '\\' || k + 1 >= text_.size()) {
                value += c;
                continue;
            }
            const char e = text_[++k];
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

private:
    std::string_view text_;
    const std::vector<Line>& lines_;
    const std::vector<Span>& spans_;
};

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

}  // namespace

SourceTests scan_source_tests(std::string_view text, std::string_view language) {
    const Syntax syntax = syntax_of(language);
    SourceTests out;
    if (syntax == Syntax::None) return out;
    if (syntax == Syntax::Rust) {
        out.tests = rust_tests(text);
        return out;
    }
    Lexed lexed = Lexer(text, syntax).run();
    out.fault = std::move(lexed.fault);
    const Finder finder(text, lexed);
    if (syntax == Syntax::Python) out.tests = finder.python();
    if (syntax == Syntax::Go) out.tests = finder.go();
    if (syntax == Syntax::Script) out.tests = finder.script();
    return out;
}

bool is_expected_test(std::string_view name, std::string_view expected) {
    if (name == expected) return true;
    return name.starts_with("Test") && expected.starts_with("test") && name.substr(4) == expected.substr(4);
}

}  // namespace quarn::run
