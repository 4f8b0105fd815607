/*
 * Splits a file's text into top-level statements and records what the file binds, so that new test
 * code can be merged into it. view_file drives the flow. The lexer's lines and the scanned tests
 * feed split_statements. Each non-test statement's trimmed code goes to the per-syntax classifier,
 * and the results fill the FileView's maps and lists. Names enter `bound` through emplace, so the
 * first statement to bind a name keeps it. tokenize is a lighter pass that reads one statement's
 * leading words and strings.
 */
#include "run/preamble/statements.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace quarn::run::preamble {

using namespace detail;

namespace {

// Each scanned test becomes one statement. Other lines group into a statement while `continues`
// holds, and the comment lines just above it are folded into its begin. Comments cut off from code
// by a blank line become a statement of their own, whose begin and code_begin are equal.
std::vector<Statement> split_statements(std::string_view text, const Lexed& lexed, const SourceTests& tests,
                                        Syntax syntax) {
    const std::vector<Line>& lines = lexed.lines;
    std::vector<Statement> out;
    std::size_t next = 0;
    std::size_t pending = npos;  // comment lines (python: and decorators) waiting for their statement
    // Emits the waiting comment lines as a statement without code, ending at `until`. Emits
    // nothing when none wait or when they start at `until`.
    const auto flush_comment = [&](std::size_t until) {
        if (pending != npos && pending < until) out.push_back({pending, pending, until, false});
        pending = npos;
    };
    for (std::size_t l = 0; l < lines.size();) {
        const std::size_t at = lines[l].start;
        // Tests are matched by offset. A test starting at or before this line takes it and every
        // line inside the test's range, so no test is split into other statements.
        if (next < tests.tests.size() && tests.tests[next].begin <= at) {
            flush_comment(at);
            const SourceTest& t = tests.tests[next++];
            out.push_back({t.begin, t.code_begin, t.end, true});
            while (l < lines.size() && lines[l].start < t.end) ++l;
            continue;
        }
        if (blank(lines[l])) {
            flush_comment(at);
            ++l;
            continue;
        }
        // Comment lines whose in_code flag is unset are not held here; they are grouped like code
        // below.
        if (comment_only(lines[l]) && lines[l].in_code) {
            if (pending == npos) pending = at;
            ++l;
            continue;
        }
        // With no test left, text.size()+1 is past every line start, so only the end of the text
        // stops continuation.
        const std::size_t limit = next < tests.tests.size() ? tests.tests[next].begin : text.size() + 1;
        std::size_t last = l;
        // Trailing blank lines are then taken back off the statement.
        while (last + 1 < lines.size() && lines[last + 1].start < limit && continues(text, lines[last + 1], syntax)) {
            ++last;
        }
        while (last > l && blank(lines[last])) --last;
        // A Python line starting with "@" joins the pending lines, so the decorated definition
        // below begins at its first decorator.
        const bool decorator =
            syntax == Syntax::Python && lines[l].first_code != npos && text[lines[l].first_code] == '@';
        if (decorator) {
            if (pending == npos) pending = at;
            l = last + 1;
            continue;
        }
        // A comment at 0 above "import x" at 10 gives begin 0 and code_begin 10.
        const std::size_t begin = pending != npos ? pending : at;
        pending = npos;
        out.push_back({begin, at, after_line(text, lines[last]), false});
        l = last + 1;
    }
    // Comment lines left at the end form a last statement that reaches the end of the text.
    flush_comment(text.size());
    return out;
}

}  // namespace

// Strings are kept whole with their quotes, and comments and blanks are dropped. Any other
// non-word character is a one-byte Mark.
std::vector<Token> tokenize(std::string_view text, Syntax syntax) {
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (is_space(c) || c == '\n') {
            ++i;
        } else if (syntax == Syntax::Python && c == '#') {
            while (i < n && text[i] != '\n') ++i;
        } else if (syntax != Syntax::Python && c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
        } else if (syntax != Syntax::Python && c == '/' && i + 1 < n && text[i + 1] == '*') {
            // An unclosed block comment swallows the rest of the text.
            const std::size_t close = text.find("*/", i + 2);
            i = close == npos ? n : close + 2;
        } else if (c == '"' || c == '\'' || (c == '`' && syntax != Syntax::Python)) {
            const std::size_t start = i;
            // Only Python has triple quotes. The closer is the opener, so `"""` closes only at the
            // next `"""`.
            const bool triple = syntax == Syntax::Python && i + 2 < n && text[i + 1] == c && text[i + 2] == c;
            const std::string_view close = triple ? text.substr(i, 3) : text.substr(i, 1);
            i += close.size();
            while (i < n && text.substr(i, close.size()) != close) {
                // A backslash skips the next byte, except in Go's backtick strings, which are raw.
                if (text[i] == '\\' && !(c == '`' && syntax == Syntax::Go)) ++i;
                ++i;
            }
            // An unclosed string runs to the end; min keeps i within the text.
            i = std::min(n, i + close.size());
            out.push_back({Token::Kind::String, text.substr(start, i - start), start});
        } else if (is_word(c)) {
            const std::size_t start = i;
            while (i < n && is_word(text[i])) ++i;
            out.push_back({Token::Kind::Word, text.substr(start, i - start), start});
        } else {
            out.push_back({Token::Kind::Mark, text.substr(i, 1), i});
            ++i;
        }
    }
    return out;
}

// A word starting with a digit is a number, not an identifier.
bool is_identifier(std::string_view word) {
    return !word.empty() && is_word(word[0]) && !(word[0] >= '0' && word[0] <= '9');
}

std::string statement_identity(std::string_view code) { return "statement|" + std::string(common::trim(code)); }

FileView file_view(std::string_view text, Syntax syntax) {
    FileView v;
    v.text = text;
    v.syntax = syntax;
    return v;
}

std::string_view statement_code(std::string_view text, const Statement& s) {
    // Starting at code_begin leaves the leading comments out.
    return common::trim_end(text.substr(s.code_begin, s.end - s.code_begin));
}

Classified classify(std::string_view code, Syntax syntax) {
    // Blank code, such as a comment-only statement, classifies as Other with no bindings.
    if (common::trim(code).empty()) return {};
    switch (syntax) {
        case Syntax::Go: return classify_go(code);
        case Syntax::Script: return classify_script(code);
        case Syntax::Python: return classify_python(code);
        default: return {};
    }
}

namespace {

// The type-only imports of one import statement starting at `at`.
void note_type_only(FileView& v, std::size_t at, const Classified& c) {
    // A name bound by an earlier statement keeps that one's entry.
    if (c.type_begin != npos) {
        // Offsets in `c` are within the statement; adding `at` makes them offsets in the file's
        // text.
        TypeOnlyImport whole{at + c.type_begin, at + c.type_end, {}};
        for (const Binding& b : c.bindings) {
            if (b.braced) whole.items.emplace_back(b.name, at + b.item_begin);
            // Every binding points at the entry about to be pushed. emplace leaves a name that is
            // already mapped alone.
            v.type_only_of.emplace(b.name, v.type_only.size());
        }
        v.type_only.push_back(std::move(whole));
        return;
    }
    for (const Binding& b : c.bindings) {
        // A binding without its own `type` is a value import. One whose name is already mapped
        // adds no entry.
        if (b.type_begin == npos || !v.type_only_of.emplace(b.name, v.type_only.size()).second) continue;
        v.type_only.push_back({at + b.type_begin, at + b.type_end, {}});
    }
}

}  // namespace

std::optional<std::string> view_file(FileView& v, std::string_view language) {
    // A lexer fault returns before anything else of `v` is filled.
    v.lexed = Lexer(v.text, v.syntax).run();
    if (v.lexed.fault) return v.lexed.fault;
    v.tests = scan_source_tests(v.text, language);
    v.statements = split_statements(v.text, v.lexed, v.tests, v.syntax);
    // first_statement is the first statement with tokens that is neither a leading docstring nor a
    // `from __future__` import. A string counts as the docstring only in the first statement with
    // tokens, and test statements count too.
    bool docstring_passed = false;
    for (const Statement& s : v.statements) {
        if (v.syntax == Syntax::Python && v.first_statement == npos) {
            const std::vector<Token> t = tokenize(statement_code(v.text, s), Syntax::Python);
            const bool docstring = !docstring_passed && !t.empty() && t.front().kind == Token::Kind::String;
            if (!t.empty()) docstring_passed = true;
            if (!t.empty() && !docstring && !(t.size() >= 2 && t[0].is("from") && t[1].is("__future__"))) {
                v.first_statement = s.begin;
            }
        }
        if (s.test) continue;
        const std::string_view code = statement_code(v.text, s);
        const Classified c = classify(code, v.syntax);
        switch (c.kind) {
            case Classified::Kind::Package:
                // The first package clause wins; later ones are ignored.
                if (!v.package) {
                    v.package = c.package;
                    v.package_end = s.end;
                }
                break;
            case Classified::Kind::GoImport: {
                GoImportDecl decl;
                decl.begin = s.code_begin;
                decl.end = s.end;
                const std::size_t code_end = s.code_begin + code.size();
                // A declaration whose specs cannot be read is left out of `imports`.
                if (auto specs = go_import_specs(v.text, s.code_begin, code_end, decl.grouped, decl.close)) {
                    decl.specs = std::move(*specs);
                    v.imports.push_back(std::move(decl));
                }
                break;
            }
            // After its end is recorded, a future import binds its names like any other import.
            case Classified::Kind::Future: v.last_future_end = s.end; [[fallthrough]];
            default:
                for (const Binding& b : c.bindings) v.bound.emplace(b.name, b.identity);
                if (c.kind == Classified::Kind::Import) note_type_only(v, s.code_begin, c);
                break;
        }
    }
    // With no such statement, future imports go at the end of the text.
    if (v.first_statement == npos) v.first_statement = v.text.size();
    // A go helper named `test…` reads as a test, and binds its name all the same.
    if (v.syntax == Syntax::Go) {
        // This runs after the statements, so a declaration bound earlier under a test's name keeps
        // its identity.
        for (const SourceTest& t : v.tests.tests) v.bound.emplace(t.name, "test|" + t.name);
    }
    for (const GoImportDecl& decl : v.imports) {
        for (const GoSpec& spec : decl.specs) {
            const std::string name = go_binding_name(spec);
            // Blank, `_` and `.` imports bind no usable name. This runs last, so an earlier
            // binding of the same name wins.
            if (!name.empty() && name != "_" && name != ".") v.bound.emplace(name, "import|" + spec.path);
        }
    }
    return std::nullopt;
}

}  // namespace quarn::run::preamble
