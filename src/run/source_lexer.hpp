/*
 * Lexer::run walks the text once, byte by byte, through a small state machine (code, line comment,
 * block comment, string, go raw string, script template, regular expression). For each line it
 * records where it starts and ends, the bracket depth at its start, whether it starts in code, and
 * whether it holds code or comments; it also records every outermost bracket span. A closing
 * bracket with none open stops the pass early, and a string, comment or bracket still open at the
 * end sets the fault afterwards. The free helpers at the end read those Line records to tell how
 * lines group into top-level statements. Syntax picks the rules: python gets "#" comments, triple
 * quotes and backslash joins, go gets backtick raw strings, and script gets templates and regular
 * expressions.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lexer under the test scanner and the test merge: one pass over a test
// file's text that knows strings, comments and brackets, shared by the two.
namespace quarn::run::detail {

enum class Syntax : std::uint8_t { None, Python, Go, Script, Rust };

// Matching is exact and case-sensitive: "Python" gives None.
inline Syntax syntax_of(std::string_view language) {
    if (language == "python") return Syntax::Python;
    if (language == "go") return Syntax::Go;
    if (language == "typescript" || language == "javascript") return Syntax::Script;
    if (language == "rust") return Syntax::Rust;
    return Syntax::None;
}

// The extensions of javascript and typescript files, which node and
// typescript resolve alike.
inline constexpr std::array<std::string_view, 8> kScriptExtensions = {".ts", ".tsx", ".mts", ".cts",
                                                                      ".js", ".jsx", ".mjs", ".cjs"};

// Takes the extension with its dot: ".ts" matches, "ts" does not.
inline bool is_script_extension(std::string_view extension) {
    return std::find(kScriptExtensions.begin(), kScriptExtensions.end(), extension) != kScriptExtensions.end();
}

// Every byte from 0x80 up counts, so a multibyte UTF-8 letter continues an identifier without
// being decoded; "$" is here for script identifiers.
inline bool is_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "\n" is left out because run() handles line breaks before any state sees a byte.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// One record per line, pushed when the line begins; its end is set once its line break, or the end
// of the text, is reached.
struct Line {
    std::size_t start = 0;
    std::size_t end = 0;     // before "\r\n" or "\n"
    int depth = 0;           // open brackets at its start
    bool in_code = true;     // starts outside any string or comment
    bool continued = false;  // python: the line before ends in a backslash
    bool has_code = false;   // anything but white space and comments
    bool has_comment = false;
    // Offset of the first byte marked as code on the line; npos when there is none.
    std::size_t first_code = std::string_view::npos;
};

// A bracket opened outside all others, and where it closes.
struct Span {
    std::size_t open = 0;
    std::size_t close = std::string_view::npos;
    char kind = '(';
};

// lines always holds at least one entry, since run() begins the first line before reading.
struct Lexed {
    std::vector<Line> lines;
    std::vector<Span> spans;
    std::optional<std::string> fault;
    std::size_t line_string_left_open = 0;  // the first line that ends a one-line string left open; 0 for none
};

// One pass over the text that knows strings, comments and brackets well
// enough to tell what stands at the top level. Not a parser: a text it
// cannot follow to the end (a string, comment or bracket left open) is a
// fault, and then nothing found in it is trusted for rewriting.
class Lexer {
public:
    // Only a view of the text is kept, so the text must outlive run(); run() moves its result out,
    // so each Lexer serves one run.
    Lexer(std::string_view text, Syntax syntax) : text_(text), syntax_(syntax) {}

    Lexed run() {
        // The first line exists before the loop so that line() always has an element to return.
        begin_line(0, false);
        const std::size_t n = text_.size();
        for (i_ = 0; i_ < n; ++i_) {
            const char c = text_[i_];
            // Line breaks are handled ahead of every state, so line records stay in step inside
            // strings and comments too.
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
                    // A go raw string has no escapes and a line break does not end it; only a
                    // backtick does.
                    line().has_code = true;
                    if (c == '`') state_ = State::Code;
                    break;
                case State::Template: template_char(c); break;
                case State::Regex: regex(c); break;
            }
            // Inside the loop only close_bracket sets a fault; the current line then ends at the
            // faulting byte and later lines are not recorded.
            if (out_.fault) {
                end_line(i_);
                return std::move(out_);
            }
        }
        end_line(n);
        // A line comment or regular expression running to the end is complete; a raw string or
        // template left open is reported as a string.
        if (state_ != State::Code && state_ != State::LineComment && state_ != State::Regex) {
            out_.fault = "unterminated " + std::string(state_ == State::BlockComment ? "comment" : "string") +
                         " starting on line " + std::to_string(opened_line_);
        } else if (depth_ != 0) {
            out_.fault = "bracket opened on line " + std::to_string(bracket_line_) + " is never closed";
        }
        return std::move(out_);
    }

private:
    enum class State : std::uint8_t { Code, LineComment, BlockComment, String, Raw, Template, Regex };

    // Past the end this gives "\0", so lookaheads such as at(i_ + 1) need no bounds check.
    char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\0'; }
    Line& line() { return out_.lines.back(); }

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
        // A "\r\n" ending is kept out of the line: "ab\r\n" from start 0 gives end 2.
        l.end = nl > l.start && text_[nl - 1] == '\r' ? nl - 1 : nl;
    }
    void newline() {
        if (state_ == State::LineComment || state_ == State::Regex) state_ = State::Code;
        // A one-line string left open ends with its line (the tool reports
        // that); a backslash before the line break carries it on.
        if (state_ == State::String && !triple_ && !escaped_newline_) {
            state_ = State::Code;
            if (out_.line_string_left_open == 0) out_.line_string_left_open = opened_line_;
        }
        // joined_ was set by a python backslash just before this break; it marks the next line as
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
        if (l.first_code == std::string_view::npos) l.first_code = i_;
    }
    void open_string(State state, char quote, bool triple) {
        state_ = state;
        quote_ = quote;
        triple_ = triple;
        // lines.size() is the number, counted from 1, of the line being read, which the fault
        // messages quote.
        opened_line_ = out_.lines.size();
    }
    void open_bracket(char c) {
        // Only an outermost bracket starts a Span; inner ones only raise the depth.
        if (depth_ == 0) {
            out_.spans.push_back({i_, std::string_view::npos, c});
            bracket_line_ = out_.lines.size();
        }
        ++depth_;
    }
    // Brackets are counted, not matched by kind: any closer lowers the depth.
    void close_bracket() {
        if (depth_ == 0) {
            out_.fault = "unbalanced closing bracket on line " + std::to_string(out_.lines.size());
            return;
        }
        if (--depth_ == 0) out_.spans.back().close = i_;
        // The depth has fallen back to the level saved for a "${", so this "}" closed the
        // substitution and the template body resumes.
        if (!templates_.empty() && templates_.back() == depth_) {
            templates_.pop_back();
            state_ = State::Template;
        }
    }

    void code(char c) {
        if (is_space(c)) return;
        // Only a backslash directly followed by "\n" joins lines; the next line is then marked
        // continued.
        if (c == '\\' && syntax_ == Syntax::Python && at(i_ + 1) == '\n') {
            joined_ = true;
            return;
        }
        if (syntax_ == Syntax::Python && c == '#') {
            state_ = State::LineComment;
            line().has_comment = true;
            return;
        }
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
            // Three equal quotes open a python triple-quoted string, and i_ skips the other two.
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
        // word_ holds the run of word characters ending at last_; it restarts when the previous
        // code byte was not a word character or not the byte just before. After "return /x/" word_
        // is "return", so the "/" opens a regular expression.
        if (is_word(c)) {
            if (last_pos_ + 1 != i_ || !is_word(last_)) word_.clear();
            word_ += c;
        }
        // White space returns early, so last_ skips it: in "a / b" the "/" still sees "a" and
        // divides.
        last_ = c;
        last_pos_ = i_;
    }

    // A "/" starts a regular expression where a value is expected, not
    // after one (where it divides).
    bool regex_may_start() const {
        // No code yet: a "/" opening the text starts a regular expression.
        if (last_ == '\0') return true;
        if (std::string_view("(,=:[!&|?{};+-*%<>~^").find(last_) != std::string_view::npos) return true;
        // After a closing bracket, a quote or any other character not listed, "/" divides.
        if (!is_word(last_)) return false;
        static constexpr std::array<std::string_view, 14> kKeywords = {"return", "typeof", "case",  "do",
                                                                       "else",   "in",     "of",    "new",
                                                                       "delete", "void",   "throw", "instanceof",
                                                                       "yield",  "await"};
        // An identifier or number before "/" divides ("x / 2"); one of these keywords expects a
        // value, so a regular expression follows.
        return std::find(kKeywords.begin(), kKeywords.end(), word_) != kKeywords.end();
    }

    // Consumes the escaped byte, except a line break: that is left for newline(), which sees
    // escaped_newline_ and keeps a one-line string open. For "\r\n" the "\r" is skipped so the
    // flag still applies.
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

    void string(char c) {
        mark_code();
        if (escape(c)) return;
        if (c != quote_) return;
        // A one-quote string closes on its quote; a triple one needs three in a row, so a lone
        // quote inside it is text.
        if (!triple_) {
            state_ = State::Code;
        } else if (at(i_ + 1) == c && at(i_ + 2) == c) {
            i_ += 2;
            state_ = State::Code;
        }
        // The closing quote becomes last_, so a "/" after a string divides.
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
            templates_.push_back(depth_);
            open_bracket('{');
            state_ = State::Code;
            last_ = '{';
            last_pos_ = i_;
        }
    }

    void regex(char c) {
        mark_code();
        if (c == '\\') {
            // A backslash escapes the next byte unless that is a line break, which ends the
            // expression in newline().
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
    // The line, counted from 1, where the latest string or block comment opened.
    std::size_t opened_line_ = 0;
    // The line where the latest outermost bracket opened.
    std::size_t bracket_line_ = 0;
    char last_ = '\0';  // last code character
    // npos at first, so the first word character always starts a new word.
    std::size_t last_pos_ = std::string_view::npos;
    std::string word_;  // the identifier that ends at last_
};

// A line inside a multi-line string or comment starts outside code, so it is never blank.
inline bool blank(const Line& l) { return l.in_code && !l.has_code && !l.has_comment; }
// Only lines at depth 0 count; a comment line inside brackets does not.
inline bool comment_only(const Line& l) { return l.depth == 0 && !l.has_code && l.has_comment; }

// The offset just past the line's break, or the end of the text for a last line without one.
inline std::size_t after_line(std::string_view text, const Line& l) {
    const std::size_t nl = text.find('\n', l.end);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

// Whether `block` stands in `text` as whole lines.
inline bool has_block(std::string_view text, std::string_view block) {
    // Each match is tried in turn, overlapping ones too; an end at "\r" accepts "\r\n" lines.
    for (std::size_t at = 0; (at = text.find(block, at)) != std::string_view::npos; ++at) {
        const std::size_t after = at + block.size();
        const bool starts = at == 0 || text[at - 1] == '\n';
        const bool ends = after == text.size() || text[after] == '\n' || text[after] == '\r';
        if (starts && ends) return true;
    }
    return false;
}

// Whether a line carries on the top-level statement above it.
inline bool continues(std::string_view text, const Line& l, Syntax syntax) {
    // A line inside brackets, starting inside a string or comment, or after a python backslash
    // join carries on the statement above. Python also counts blank lines and lines that start
    // with white space, so an indented body line carries on the "def" above it.
    if (l.depth > 0 || !l.in_code || l.continued) return true;
    return syntax == Syntax::Python && (blank(l) || is_space(text[l.start]));
}

}  // namespace quarn::run::detail
