/*
 * Lexes Go, Python and script sources into lines and top-level bracket spans, finds the tests in
 * them, and splices newly written tests into an existing file. scan_source_tests picks the syntax
 * and runs Lexer once, or sends Rust to a plain-line scan instead. It then hands the lines and
 * spans to Finder, whose per-language walkers cut out each test with its leading comments.
 * replace_tests scans both the new code and the existing file and finds the old tests whose names
 * the new code defines. It puts the new code, less statements the file already has, in place of
 * the first of those tests and drops the rest.
 */
#include "run/test_source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace quarn::run {
namespace {

enum class Syntax : std::uint8_t { None, Python, Go, Script, Rust };

// Names other than these exact five give None, which scan_source_tests and replace_tests both
// treat as nothing to do.
Syntax syntax_of(std::string_view language) {
    if (language == "python") return Syntax::Python;
    if (language == "go") return Syntax::Go;
    if (language == "typescript" || language == "javascript") return Syntax::Script;
    if (language == "rust") return Syntax::Rust;
    return Syntax::None;
}

// Counts '$' and every byte at or above 0x80 as word characters, so script names with '$' and
// UTF-8 names read as one word.
bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Blanks within a line only; '\n' is left out because the lexer counts lines on it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// One entry per line of text, holding the lexer's state as it was when the line began.
struct Line {
    std::size_t start = 0;
    std::size_t end = 0;     // before "\r\n" or "\n"
    int depth = 0;           // open brackets at its start
    bool in_code = true;     // starts outside any string or comment
    bool continued = false;  // python: the line before ends in a backslash
    bool has_code = false;   // anything but white space and comments
    bool has_comment = false;
    // Offset in the whole text of the line's first code character, or npos when the line has none;
    // scanners compare it with start to find unindented statements.
    std::size_t first_code = std::string_view::npos;
};

// A bracket opened outside all others, and where it closes.
struct Span {
    std::size_t open = 0;
    // Stays npos when the bracket is never closed; span_at and first_span_after return nothing for
    // such a span.
    std::size_t close = std::string_view::npos;
    // The opening character: '(', '[' or '{'.
    char kind = '(';
};

struct Lexed {
    std::vector<Line> lines;
    std::vector<Span> spans;
    // Set to a message when the text cannot be followed to its end; lines and spans then stop at
    // the character where lexing stopped.
    std::optional<std::string> fault;
};

// One pass over the text that knows strings, comments and brackets well
// enough to tell what stands at the top level. Not a parser: a text it
// cannot follow to the end (a string, comment or bracket left open) is a
// fault, and then nothing found in it is trusted for rewriting.
class Lexer {
public:
    Lexer(std::string_view text, Syntax syntax) : text_(text), syntax_(syntax) {}

    // Starts the first line, then feeds each character to the handler of the current state; line
    // breaks are handled apart so every state ends its lines the same way.
    Lexed run() {
        begin_line(0, false);
        const std::size_t n = text_.size();
        for (i_ = 0; i_ < n; ++i_) {
            const char c = text_[i_];
            if (c == '\n') {
                newline();
                continue;
            }
            switch (state_) {
                case State::Code: code(c); break;
                case State::LineComment: line().has_comment = true; break;
                case State::BlockComment:
                    line().has_comment = true;
                    if (c == '*' && at(i_ + 1) == '/') {
                        ++i_;
                        state_ = State::Code;
                    }
                    break;
                case State::String: string(c); break;
                case State::Raw:
                    line().has_code = true;
                    if (c == '`') state_ = State::Code;
                    break;
                case State::Template: template_char(c); break;
                case State::Regex: regex(c); break;
            }
            // A fault stops the pass at once; the current line is still given its end so its
            // offsets stay usable.
            if (out_.fault) {
                end_line(i_);
                return std::move(out_);
            }
        }
        end_line(n);
        // At the end an open line comment or regex is harmless, but an open string, raw string,
        // template or block comment is a fault, reported with the 1-based line it started on.
        if (state_ != State::Code && state_ != State::LineComment && state_ != State::Regex) {
            out_.fault = "unterminated " + std::string(state_ == State::BlockComment ? "comment" : "string") +
                         " starting on line " + std::to_string(opened_line_);
        } else if (depth_ != 0) {
            out_.fault = "bracket opened on line " + std::to_string(bracket_line_) + " is never closed";
        }
        return std::move(out_);
    }

private:
    // Raw is a Go backquoted string, Template a script template literal, and Regex a script
    // regular expression literal.
    enum class State : std::uint8_t { Code, LineComment, BlockComment, String, Raw, Template, Regex };

    char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
    // The line being filled; run pushes the first line before any character, so the vector is
    // never empty here.
    Line& line() { return out_.lines.back(); }

    // Depth and in_code come from the state at this moment, so a line that starts inside a
    // multi-line string or comment has in_code false.
    void begin_line(std::size_t start, bool continued) {
        Line l;
        l.start = start;
        l.depth = depth_;
        l.in_code = state_ == State::Code;
        l.continued = continued;
        out_.lines.push_back(l);
    }
    void end_line(std::size_t nl) {
        Line& l = line();
        // A '\r' before the break is left out of the line, so '\r\n' endings add no content.
        l.end = nl > l.start && text_[nl - 1] == '\r' ? nl - 1 : nl;
    }
    void newline() {
        // A line comment or a regex cannot reach past its line, so the break ends it.
        if (state_ == State::LineComment || state_ == State::Regex) state_ = State::Code;
        // A one-line string left open ends with its line (the tool reports
        // that); a backslash before the line break carries it on.
        if (state_ == State::String && !triple_ && !escaped_newline_) state_ = State::Code;
        // joined_ was set by a Python backslash just before this break, so the new line is marked
        // continued.
        const bool continued = joined_;
        escaped_newline_ = false;
        joined_ = false;
        end_line(i_);
        begin_line(i_ + 1, continued);
    }
    void mark_code() {
        Line& l = line();
        l.has_code = true;
        // first_code keeps only the first code character of the line.
        if (l.first_code == std::string_view::npos) l.first_code = i_;
    }
    void open_string(State state, char quote, bool triple) {
        state_ = state;
        quote_ = quote;
        triple_ = triple;
        // Lines are counted after the current one is pushed, so this is the 1-based line number
        // used in fault messages.
        opened_line_ = out_.lines.size();
    }
    void open_bracket(char c) {
        // Only a bracket opened at depth 0 starts a Span, so spans hold top-level brackets in text
        // order, which Finder's binary searches need.
        if (depth_ == 0) {
            out_.spans.push_back({i_, std::string_view::npos, c});
            bracket_line_ = out_.lines.size();
        }
        ++depth_;
    }
    void close_bracket() {
        if (depth_ == 0) {
            out_.fault = "unbalanced closing bracket on line " + std::to_string(out_.lines.size());
            return;
        }
        // Back at depth 0, the last span is the one this bracket closes, since only top-level
        // opens push spans.
        if (--depth_ == 0) out_.spans.back().close = i_;
        // Falling back to the depth saved at a '${' means this '}' ends the substitution. In
        // `a${f({x})}b`, 0 is saved and the '${' raises the depth to 1. The call and the object
        // take it to 3 and back to 1, and the last '}' brings it to 0, matching the saved value.
        if (!templates_.empty() && templates_.back() == depth_) {
            templates_.pop_back();
            state_ = State::Template;
        }
    }

    void code(char c) {
        // Spaces change neither last_ nor word_, so regex_may_start looks past blanks to the last
        // real character.
        if (is_space(c)) return;
        // A Python backslash right before the break joins the next line; newline reads the flag.
        if (c == '\\' && syntax_ == Syntax::Python && at(i_ + 1) == '\n') {
            joined_ = true;
            return;
        }
        if (syntax_ == Syntax::Python && c == '#') {
            state_ = State::LineComment;
            line().has_comment = true;
            return;
        }
        // In Go and script code a '/' may open a comment; in script code it may also open a regex
        // where a value is expected.
        if (syntax_ != Syntax::Python && c == '/') {
            if (at(i_ + 1) == '/') {
                state_ = State::LineComment;
                line().has_comment = true;
                return;
            }
            if (at(i_ + 1) == '*') {
                ++i_;
                state_ = State::BlockComment;
                opened_line_ = out_.lines.size();
                line().has_comment = true;
                return;
            }
            if (syntax_ == Syntax::Script && regex_may_start()) {
                mark_code();
                state_ = State::Regex;
                in_class_ = false;
                return;
            }
        }
        mark_code();
        if (c == '"' || c == '\'') {
            // In Python three equal quotes open a triple-quoted string, which may span lines; the
            // two extra quotes are consumed here.
            const bool triple = syntax_ == Syntax::Python && at(i_ + 1) == c && at(i_ + 2) == c;
            open_string(State::String, c, triple);
            if (triple) i_ += 2;
        } else if (c == '`' && syntax_ == Syntax::Go) {
            open_string(State::Raw, c, false);
        } else if (c == '`' && syntax_ == Syntax::Script) {
            open_string(State::Template, c, false);
        } else if (c == '(' || c == '[' || c == '{') {
            open_bracket(c);
        } else if (c == ')' || c == ']' || c == '}') {
            close_bracket();
        }
        if (is_word(c)) {
            // word_ restarts when the previous code character is not a word character or is not
            // directly before this one, so in "return x" the space starts a new word at x.
            if (last_pos_ + 1 != i_ || !is_word(last_)) word_.clear();
            word_ += c;
        }
        last_ = c;
        last_pos_ = i_;
    }

    // A "/" starts a regular expression where a value is expected, not
    // after one (where it divides).
    bool regex_may_start() const {
        // With nothing before it, a '/' at the start of the text begins a regex.
        if (last_ == '\0') return true;
        // After an operator or opening punctuation a value is expected; after ')', ']' or a
        // closing quote the '/' divides.
        if (std::string_view("(,=:[!&|?{};+-*%<>~^").find(last_) != std::string_view::npos) return true;
        if (!is_word(last_)) return false;
        // After a word, only these keywords expect a value: "return /x/" is a regex, while "a / b"
        // divides.
        static constexpr std::array<std::string_view, 14> kKeywords = {"return", "typeof", "case",  "do",
                                                                       "else",   "in",     "of",    "new",
                                                                       "delete", "void",   "throw", "instanceof",
                                                                       "yield",  "await"};
        return std::find(kKeywords.begin(), kKeywords.end(), word_) != kKeywords.end();
    }

    // Consumes a backslash and the character after it, returning true so the caller skips them. A
    // backslash before '\n' or '\r\n' leaves the break for run to count and sets escaped_newline_,
    // so a one-line string continues past it.
    bool escape(char c) {
        if (c != '\\') return false;
        if (at(i_ + 1) == '\n') {
            escaped_newline_ = true;
        } else if (at(i_ + 1) == '\r' && at(i_ + 2) == '\n') {
            escaped_newline_ = true;
            ++i_;
        } else {
            ++i_;
        }
        return true;
    }

    // last_ is set only at the closing quote, so a '/' right after a string literal divides.
    void string(char c) {
        mark_code();
        if (escape(c)) return;
        if (c != quote_) return;
        if (!triple_) {
            state_ = State::Code;
        } else if (at(i_ + 1) == c && at(i_ + 2) == c) {
            i_ += 2;
            state_ = State::Code;
        }
        last_ = c;
        last_pos_ = i_;
    }

    void template_char(char c) {
        mark_code();
        if (escape(c)) return;
        if (c == '`') {
            state_ = State::Code;
            last_ = c;
            last_pos_ = i_;
        } else if (c == '$' && at(i_ + 1) == '{') {
            ++i_;
            // Saves the depth outside the substitution so that close_bracket can tell which '}'
            // ends it.
            templates_.push_back(depth_);
            open_bracket('{');
            state_ = State::Code;
            // '{' as last_ lets a regex begin as the first thing inside the substitution.
            last_ = '{';
            last_pos_ = i_;
        }
    }

    void regex(char c) {
        mark_code();
        if (c == '\\') {
            // A backslash skips the next character, except a line break, which newline then uses
            // to end the regex.
            if (at(i_ + 1) != '\n') ++i_;
        } else if (c == '[') {
            in_class_ = true;
        } else if (c == ']') {
            in_class_ = false;
        } else if (c == '/' && !in_class_) {
            state_ = State::Code;
            last_ = ')';  // what follows a regular expression divides
            last_pos_ = i_;
        }
    }

    std::string_view text_;
    Syntax syntax_;
    Lexed out_;
    std::size_t i_ = 0;
    State state_ = State::Code;
    char quote_ = '"';
    bool triple_ = false;
    bool escaped_newline_ = false;
    bool joined_ = false;
    bool in_class_ = false;
    int depth_ = 0;
    std::vector<int> templates_;  // depth outside each open "${"
    std::size_t opened_line_ = 0;
    std::size_t bracket_line_ = 0;
    char last_ = '\0';  // last code character
    std::size_t last_pos_ = std::string_view::npos;
    std::string word_;  // the identifier that ends at last_
};

// A line is blank when it starts in code and holds neither code nor comment; a line inside a
// multi-line string is never blank.
bool blank(const Line& l) { return l.in_code && !l.has_code && !l.has_comment; }
// Only lines at bracket depth 0 count, so comments inside a call or a body never join a test's
// leading doc.
bool comment_only(const Line& l) { return l.depth == 0 && !l.has_code && l.has_comment; }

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

// Offset just past the line's '\n', or the text's size for a last line without one, so a test's
// end includes its line ending.
std::size_t after_line(std::string_view text, const Line& l) {
    const std::size_t nl = text.find('\n', l.end);
    return nl == std::string_view::npos ? text.size() : nl + 1;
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
    // Keeps references to the Lexed vectors, so the Lexed must outlive the Finder.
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
        // Only an exact match on a closed top-level span counts; an offset inside a bracket, or at
        // a nested one, finds nothing.
        return it != spans_.end() && it->open == open && it->close != std::string_view::npos ? &*it : nullptr;
    }
    const Span* first_span_after(std::size_t offset, char kind) const {
        auto it = std::lower_bound(spans_.begin(), spans_.end(), offset,
                                   [](const Span& s, std::size_t o) { return s.open < o; });
        for (; it != spans_.end(); ++it) {
            // Only the first span of the kind is looked at; if it is unclosed, the search returns
            // nothing instead of trying a later one.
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
        // begin includes the leading comments and code_begin starts at the first code line;
        // code_end stops before the last line's break, while end passes it.
        t.begin = lines_[top].start;
        t.code_begin = lines_[first].start;
        t.code_end = lines_[last].end;
        t.end = after_line(text_, lines_[last]);
        // The summary is the first of those comment lines with text left after its markers, so a
        // bare "//" line is passed over.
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
            // A statement line starts at column zero outside brackets, strings and backslash
            // continuations, and is not a comment.
            return line.depth == 0 && line.in_code && !line.continued && line.first_code == line.start &&
                   text_[line.start] != '#';
        };
        for (std::size_t h = 0; h < lines_.size(); ++h) {
            if (!statement(h)) continue;
            std::string_view rest = line_text(h);
            // "async def" is cut to its "def" part; the name offsets below are relative to that
            // shortened rest.
            if (rest.starts_with("async") && rest.size() > 5 && is_space(rest[5])) {
                rest = rest.substr(skip_spaces(rest, 5));
            }
            // "def" must be followed by a blank, so a name such as "default" is not taken as a
            // definition.
            if (!rest.starts_with("def") || rest.size() < 4 || !is_space(rest[3])) continue;
            const std::size_t name_at = skip_spaces(rest, 3);
            const std::string_view name = identifier_at(rest, name_at);
            if (!name.starts_with("test") || next_char(rest, name_at + name.size()) != '(') continue;
            std::size_t next = h + 1;
            while (next < lines_.size() && !statement(next)) ++next;
            std::size_t last = h;
            // last is the body's last line that is neither blank nor a column-zero comment. With
            // def on 10, code on 11 and 12, a blank 13, "# helpers" on 14 and the next def on 15,
            // last is 12.
            for (std::size_t l = h + 1; l < next; ++l) {
                const bool top_comment = comment_only(lines_[l]) && lines_[l].in_code && text_[lines_[l].start] == '#';
                if (!blank(lines_[l]) && !top_comment) last = l;
            }
            // Decorators above, each a statement of its own (which may span lines).
            std::size_t first = h;
            // Comment lines are stepped over, and each decorator statement moves first up to it,
            // so comments between decorators fall inside the test; the first non-decorator
            // statement stops the walk.
            for (std::size_t p = h; p > 0;) {
                --p;
                if (comment_only(lines_[p])) continue;
                while (p > 0 && !statement(p) && !blank(lines_[p])) --p;
                if (!statement(p) || text_[lines_[p].start] != '@') break;
                first = p;
            }
            SourceTest t = make(std::string(name), first, last);
            // With no comment above the test, the summary falls back to the docstring's first
            // line.
            if (t.summary.empty()) t.summary = docstring_line(h + 1, next);
            tests.push_back(std::move(t));
        }
        return tests;
    }

    // The first non-empty line of the docstring that opens a body.
    std::string docstring_line(std::size_t from, std::size_t to) const {
        for (std::size_t l = from; l < to; ++l) {
            // Lines that begin inside a string or bracket, or hold no code, are passed over; the
            // first code line decides.
            if (!lines_[l].in_code || lines_[l].depth != 0 || lines_[l].first_code == std::string_view::npos) continue;
            std::string_view rest = text_.substr(lines_[l].first_code);
            // String prefixes such as r or u are skipped, so a raw or unicode docstring is still
            // found.
            while (!rest.empty() && (rest[0] == 'r' || rest[0] == 'R' || rest[0] == 'u' || rest[0] == 'U')) {
                rest.remove_prefix(1);
            }
            if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return {};
            // A triple quote closes only on the same three characters; without a close the rest of
            // the text is searched.
            const bool triple = rest.size() >= 3 && rest[1] == rest[0] && rest[2] == rest[0];
            const std::string close(triple ? 3 : 1, rest[0]);
            rest.remove_prefix(close.size());
            rest = rest.substr(0, rest.find(close));
            // Returns the first non-empty line inside the quotes, trimmed, so a docstring that
            // opens with a line break yields its next line.
            while (!rest.empty()) {
                const std::size_t nl = rest.find('\n');
                const std::string_view piece = common::trim(rest.substr(0, nl));
                if (!piece.empty()) return std::string(piece);
                if (nl == std::string_view::npos) break;
                rest.remove_prefix(nl + 1);
            }
            // The first code line was not a usable string, so there is no docstring.
            return {};
        }
        return {};
    }

    std::vector<SourceTest> go() const {
        std::vector<SourceTest> tests;
        for (std::size_t h = 0; h < lines_.size(); ++h) {
            const Line& line = lines_[h];
            // A header must start at column zero, outside brackets and strings.
            if (line.depth != 0 || !line.in_code || line.first_code != line.start) continue;
            const std::string_view rest = line_text(h);
            if (!rest.starts_with("func") || rest.size() < 5 || !is_space(rest[4])) continue;
            const std::size_t name_at = skip_spaces(rest, 4);
            // A method header, "func (r T) …", gives an empty name here and is skipped below.
            const std::string_view name = identifier_at(rest, name_at);
            if (!name.starts_with("Test") && !name.starts_with("test")) continue;
            if (next_char(rest, name_at + name.size()) != '(') continue;
            // The body is the first top-level '{' span from the name on; the parameter list is a
            // '(' span and is passed over. If that brace is unclosed, the function is skipped.
            const Span* body = first_span_after(line.start + name_at, '{');
            if (body == nullptr) continue;
            const std::size_t last = line_of(body->close);
            tests.push_back(make(std::string(name), h, last));
            // Resumes after the body's last line, so nothing inside a test is taken as another
            // test.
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
            // Only a call with '(' right after its name counts: "test.only(" has '.' there, so
            // span_at finds nothing and it is skipped.
            const std::size_t paren = skip_spaces(text_, at + callee.size());
            const Span* call = span_at(paren);
            if (call == nullptr || text_[paren] != '(') continue;
            std::size_t arg = paren + 1;
            while (arg < call->close && (is_space(text_[arg]) || text_[arg] == '\n')) ++arg;
            const std::optional<std::string> title = literal_at(arg);
            if (!title) continue;
            const std::size_t last = line_of(call->close);
            tests.push_back(make(*title, h, last));
            // Resumes after the call's last line, so nested test calls are not counted apart.
            h = last;
        }
        return tests;
    }

    // The value of the string literal at `at` (a template without
    // substitutions counts); none for anything else.
    std::optional<std::string> literal_at(std::size_t at) const {
        // Returns the literal's value with common escapes decoded. A one-line quote that reaches a
        // line break, a template holding "${", or a missing closing quote gives none.
        const char quote = at < text_.size() ? text_[at] : '\0';
        if (quote != '"' && quote != '\'' && quote != '`') return std::nullopt;
        std::string value;
        for (std::size_t k = at + 1; k < text_.size(); ++k) {
            const char c = text_[k];
            if (c == quote) return value;
            if (c == '\n' && quote != '`') return std::nullopt;
            if (c == '$' && quote == '`' && k + 1 < text_.size() && text_[k + 1] == '{') return std::nullopt;
            // A backslash as the text's last character is kept as it is.
            if (c != '\\' || k + 1 >= text_.size()) {
                value += c;
                continue;
            }
            const char e = text_[++k];
            switch (e) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                // An escaped line break continues the literal without adding the break.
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
                // A quote after a backslash does not close; each kind of literal closes only on
                // its own quote.
                if (c == '"' && prev != '\\' && !in_char) {
                    in_string = false;
                } else if (c == '\'' && prev != '\\' && !in_string) {
                    in_char = false;
                }
            } else if (c == '/' && prev == '/') {
                // Two slashes end the scan of this line: the rest is a line comment.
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
                // The body ends on the line where the brace count returns to zero after a '{' has
                // opened. With "fn t() {" on 5, "{ x }" on 6 and "}" on 7, the count goes 1, 1, 0
                // and the result is 7.
                if (depth == 0 && opened) return l;
            }
            prev = c;
        }
    }
    return std::nullopt;
}

std::string rust_function_name(std::string_view fn_line) {
    // The caller passes a line that starts with "fn " after trimming, so the three characters
    // dropped here are "fn " and the name follows; "fn adds<T>(" gives "adds".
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
        // The '\r' is dropped only before a '\n'; a lone '\r' ending the text stays in the line.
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
        // Attributes stacked above "#[test]", outer or inner form, are taken into the test's code.
        std::size_t first = i;
        while (first > 0 && (starts_trimmed(line(first - 1), "#[") || starts_trimmed(line(first - 1), "#!["))) --first;
        // "///" lines above the attributes become the test's leading part.
        std::size_t top = first;
        while (top > 0 && starts_trimmed(line(top - 1), "///")) --top;
        std::string summary;
        for (std::size_t d = top; d < first; ++d) {
            // Drops the three-slash marker and the blanks around the text; the first line with
            // text left is the summary.
            const std::string_view doc = common::trim(common::trim_start(line(d)).substr(3));
            if (!doc.empty()) {
                summary = std::string(doc);
                break;
            }
        }
        // The function is the first later line starting with "fn "; the lines between belong to
        // it. Without such a line, the "#[test]" is skipped.
        std::size_t fn = i + 1;
        while (fn < lines.size() && !starts_trimmed(line(fn), "fn ")) ++fn;
        if (fn >= lines.size()) {
            ++i;
            continue;
        }
        const auto end = rust_body_end(text, lines, fn);
        if (!end) {
            // An unclosed body is skipped, and the search goes on after its fn line.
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
        // Resumes after the body, so a "#[test]" inside it is not seen.
        i = *end + 1;
    }
    return tests;
}

// Whether `block` stands in `text` as whole lines.
bool has_block(std::string_view text, std::string_view block) {
    for (std::size_t at = 0; (at = text.find(block, at)) != std::string_view::npos; ++at) {
        const std::size_t after = at + block.size();
        const bool starts = at == 0 || text[at - 1] == '\n';
        const bool ends = after == text.size() || text[after] == '\n' || text[after] == '\r';
        // A match counts only when it starts a line and ends one, so "import os" does not match
        // inside "import osx".
        if (starts && ends) return true;
    }
    return false;
}

// Whether a line carries on the top-level statement above it.
bool continues(std::string_view text, const Line& l, Syntax syntax) {
    // Lines inside brackets or strings, or after a backslash, always belong to the statement
    // above.
    if (l.depth > 0 || !l.in_code || l.continued) return true;
    // In Python an indented or blank line also carries on, so a def's body stays with its header;
    // in other syntaxes a top-level line, blank or not, starts anew.
    return syntax == Syntax::Python && (blank(l) || is_space(text[l.start]));
}

// `code` without the top-level statements outside its tests that `existing`
// already holds as they are (package clause, imports, helpers): written
// twice they would be duplicate declarations.
std::string without_known_statements(std::string_view code, const SourceTests& written, Syntax syntax,
                                     std::string_view existing) {
    const Lexed lexed = Lexer(code, syntax).run();
    // A lexer fault means the code cannot be split into statements, so it is returned whole.
    if (lexed.fault) return std::string(code);
    const std::vector<Line>& lines = lexed.lines;
    std::string out;
    std::size_t next = 0;  // the first test not yet passed
    for (std::size_t l = 0; l < lines.size();) {
        const std::size_t at = lines[l].start;
        // Each written test is copied as it stands and its lines are skipped; tests are taken in
        // order, so written.tests must follow the text order, as the scanners give it.
        if (next < written.tests.size() && written.tests[next].begin <= at) {
            const SourceTest& w = written.tests[next++];
            out += code.substr(w.begin, w.end - w.begin);
            while (l < lines.size() && lines[l].start < w.end) ++l;
            continue;
        }
        // A statement never runs into the next test: limit is that test's begin, or past the
        // text's end when no test is left.
        const std::size_t limit = next < written.tests.size() ? written.tests[next].begin : code.size() + 1;
        std::size_t last = l;
        if (!blank(lines[l])) {
            // The statement takes the continuing lines that follow, then trailing blank lines are
            // given back so they are emitted on their own.
            while (last + 1 < lines.size() && lines[last + 1].start < limit &&
                   continues(code, lines[last + 1], syntax)) {
                ++last;
            }
            while (last > l && blank(lines[last])) --last;
        }
        const std::string_view statement = code.substr(at, lines[last].end - at);
        // Blank lines are always kept; a statement is left out only when existing holds it
        // verbatim as whole lines, in which case its line break goes too.
        if (blank(lines[l]) || !has_block(existing, statement))
            out += code.substr(at, after_line(code, lines[last]) - at);
        l = last + 1;
    }
    return out;
}

}  // namespace

SourceTests scan_source_tests(std::string_view text, std::string_view language) {
    const Syntax syntax = syntax_of(language);
    SourceTests out;
    // Unknown languages give an empty result with no fault.
    if (syntax == Syntax::None) return out;
    if (syntax == Syntax::Rust) {
        // Rust bypasses the lexer, so its result never carries a fault.
        out.tests = rust_tests(text);
        return out;
    }
    Lexed lexed = Lexer(text, syntax).run();
    // The fault is passed on alongside whatever tests were found before lexing stopped; callers
    // decide what to do with them.
    out.fault = std::move(lexed.fault);
    const Finder finder(text, lexed);
    if (syntax == Syntax::Python) out.tests = finder.python();
    if (syntax == Syntax::Go) out.tests = finder.go();
    if (syntax == Syntax::Script) out.tests = finder.script();
    return out;
}

bool is_expected_test(std::string_view name, std::string_view expected) {
    if (name == expected) return true;
    // An exact match, or a "Test" name matching an expected "test" name after the four-letter
    // prefix: "TestAdd" matches "testAdd".
    return name.starts_with("Test") && expected.starts_with("test") && name.substr(4) == expected.substr(4);
}

TestReplacement replace_tests(std::string_view existing, std::string_view code, std::string_view language) {
    const Syntax syntax = syntax_of(language);
    TestReplacement result;
    // Rust and unknown languages are never rewritten; the result is returned as
    // default-constructed.
    if (syntax == Syntax::None || syntax == Syntax::Rust) return result;
    const SourceTests written = scan_source_tests(code, language);
    // Code with no tests has nothing to put in place.
    if (written.tests.empty()) return result;
    const SourceTests old = scan_source_tests(existing, language);
    // A fault in the existing file means its test offsets cannot be relied on, so the rewrite
    // stops with Kind::Unsafe and the lexer's message.
    if (old.fault) {
        result.kind = TestReplacement::Kind::Unsafe;
        result.text = "cannot take the file apart safely: " + *old.fault;
        return result;
    }
    std::vector<const SourceTest*> replaced;
    // Old tests are matched by exact name; every old test that the new code names is replaced, in
    // file order.
    for (const SourceTest& t : old.tests) {
        const bool named = std::any_of(written.tests.begin(), written.tests.end(),
                                       [&](const SourceTest& w) { return w.name == t.name; });
        if (named) replaced.push_back(&t);
    }
    // When no old test shares a name, nothing is replaced and the default result comes back.
    if (replaced.empty()) return result;

    const std::string insert = without_known_statements(code, written, syntax, existing);
    std::string out;
    std::size_t kept = 0;
    // Text between replaced tests is kept, and the new code goes in only at the first one. With
    // old tests A, B and C where A and C are rewritten, the result is the prefix, the new code, B
    // as it stood, and whatever follows C.
    for (const SourceTest* t : replaced) {
        out += existing.substr(kept, t->begin - kept);
        if (t == replaced.front()) {
            // The inserted code is trimmed and then ends with exactly one line break.
            out += common::trim(insert);
            out += '\n';
        }
        kept = t->end;
    }
    out += existing.substr(kept);
    result.kind = TestReplacement::Kind::Replaced;
    result.text = std::move(out);
    return result;
}

}  // namespace quarn::run
