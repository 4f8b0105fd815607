// Writing a test into a test file that already holds others, keeping one
// preamble: what the new code restates is dropped, go's imports are merged
// at the top, and a write that would rebind a name is refused.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.hpp"
#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"

namespace quarn::run {
namespace {

using namespace detail;

constexpr std::size_t npos = std::string_view::npos;

// ---- tokens of one statement: words, string literals and single marks,
// with comments and white space skipped.

struct Token {
    enum class Kind : std::uint8_t { Word, String, Mark };
    Kind kind = Kind::Mark;
    std::string_view text;  // as written (a string with its quotes)
    std::size_t at = 0;     // offset in the tokenized text
    [[nodiscard]] bool is(std::string_view t) const { return kind != Kind::String && text == t; }
    [[nodiscard]] std::string_view value() const {  // a string without its quotes
        if (kind != Kind::String || text.size() < 2) return text;
        const std::size_t q = text.size() >= 6 && text.substr(0, 3) == text.substr(text.size() - 3) ? 3 : 1;
        return text.substr(q, text.size() - 2 * q);
    }
};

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
            const std::size_t close = text.find("*/", i + 2);
            i = close == npos ? n : close + 2;
        } else if (c == '"' || c == '\'' || (c == '`' && syntax != Syntax::Python)) {
            const std::size_t start = i;
            const bool triple = syntax == Syntax::Python && i + 2 < n && text[i + 1] == c && text[i + 2] == c;
            const std::string_view close = triple ? text.substr(i, 3) : text.substr(i, 1);
            i += close.size();
            while (i < n && text.substr(i, close.size()) != close) {
                if (text[i] == '\\' && !(c == '`' && syntax == Syntax::Go)) ++i;
                ++i;
            }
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

bool is_identifier(std::string_view word) {
    return !word.empty() && is_word(word[0]) && !(word[0] >= '0' && word[0] <= '9');
}

// ---- the top-level statements of a text, its tests among them.

struct Statement {
    std::size_t begin = 0;       // its leading comment lines, or its code
    std::size_t code_begin = 0;  // its code
    std::size_t end = 0;         // after its last line break
    bool test = false;
};

std::vector<Statement> split_statements(std::string_view text, const Lexed& lexed, const SourceTests& tests,
                                        Syntax syntax) {
    const std::vector<Line>& lines = lexed.lines;
    std::vector<Statement> out;
    std::size_t next = 0;
    std::size_t pending = npos;  // comment lines (python: and decorators) waiting for their statement
    const auto flush_comment = [&](std::size_t until) {
        if (pending != npos && pending < until) out.push_back({pending, pending, until, false});
        pending = npos;
    };
    for (std::size_t l = 0; l < lines.size();) {
        const std::size_t at = lines[l].start;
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
        if (comment_only(lines[l]) && lines[l].in_code) {
            if (pending == npos) pending = at;
            ++l;
            continue;
        }
        const std::size_t limit = next < tests.tests.size() ? tests.tests[next].begin : text.size() + 1;
        std::size_t last = l;
        while (last + 1 < lines.size() && lines[last + 1].start < limit && continues(text, lines[last + 1], syntax)) {
            ++last;
        }
        while (last > l && blank(lines[last])) --last;
        const bool decorator =
            syntax == Syntax::Python && lines[l].first_code != npos && text[lines[l].first_code] == '@';
        if (decorator) {
            if (pending == npos) pending = at;
            l = last + 1;
            continue;
        }
        const std::size_t begin = pending != npos ? pending : at;
        pending = npos;
        out.push_back({begin, at, after_line(text, lines[last]), false});
        l = last + 1;
    }
    flush_comment(text.size());
    return out;
}

// ---- what a statement binds.

// A name a statement binds, and to what: an import's module and member
// ("m|x"), or for any other declaration the statement itself.
struct Binding {
    std::string name;
    std::string identity;
    std::size_t item_begin = 0;  // the item's text in the statement, for a statement rebuilt
    std::size_t item_end = 0;
    bool braced = false;  // inside the statement's `{ }`
};

struct Classified {
    enum class Kind : std::uint8_t { Other, Import, Declaration, Package, Future, GoImport };
    Kind kind = Kind::Other;
    std::vector<Binding> bindings;
    // An import whose items can be written again without the ones dropped:
    // the text before its items and the text after them.
    bool rebuildable = false;
    std::string head;
    std::string tail;
    std::string package;  // go
};

// The items of a brace list from tokens[i] == "{": each item's first word,
// the word after `as` (or `:`) when there is one, and its text span. False
// for anything it cannot follow.
struct Item {
    std::string imported;
    std::string local;
    std::size_t begin = 0;
    std::size_t end = 0;
};
bool brace_items(const std::vector<Token>& t, std::size_t& i, std::string_view rename, std::vector<Item>& items) {
    if (i >= t.size() || !t[i].is("{")) return false;
    ++i;
    while (i < t.size() && !t[i].is("}")) {
        Item item;
        if (t[i].is("type") && i + 1 < t.size() && t[i + 1].kind == Token::Kind::Word) ++i;  // `type X`
        if (t[i].kind != Token::Kind::Word) return false;
        item.begin = t[i].at;
        item.imported = std::string(t[i].text);
        item.local = item.imported;
        item.end = t[i].at + t[i].text.size();
        ++i;
        if (i < t.size() && t[i].is(rename)) {
            if (i + 1 >= t.size() || t[i + 1].kind != Token::Kind::Word) return false;
            item.local = std::string(t[i + 1].text);
            item.end = t[i + 1].at + t[i + 1].text.size();
            i += 2;
        }
        if (!is_identifier(item.local)) return false;
        items.push_back(std::move(item));
        if (i < t.size() && t[i].is(",")) {
            ++i;
        } else if (i >= t.size() || !t[i].is("}")) {
            return false;
        }
    }
    if (i >= t.size()) return false;
    ++i;
    return true;
}

std::string script_module(std::string_view spec) {
    std::string m(spec);
    if (m.starts_with("node:")) m.erase(0, 5);
    return m;
}

std::string script_identity(std::string_view module, std::string_view member) {
    return "import|" + script_module(module) + "|" + std::string(member == "default" ? "*" : member);
}

// The names a binding pattern binds (`a`, `{ a, b: c, ...d }`, `[a, , b]`),
// from t[i] on; false when it is not one.
bool pattern_names(const std::vector<Token>& t, std::size_t& i, std::vector<std::string>& names) {
    if (i >= t.size()) return false;
    if (t[i].kind == Token::Kind::Word) {
        names.emplace_back(t[i++].text);
        return true;
    }
    if (!t[i].is("{") && !t[i].is("[")) return false;
    const std::string_view close = t[i].is("{") ? "}" : "]";
    const bool object = close == "}";
    ++i;
    while (i < t.size() && !t[i].is(close)) {
        if (t[i].is(",")) {
            ++i;
            continue;
        }
        if (t[i].is(".") && i + 2 < t.size() && t[i + 1].is(".") && t[i + 2].is(".")) i += 3;
        if (object && i + 1 < t.size() && t[i].kind == Token::Kind::Word && t[i + 1].is(":")) i += 2;
        if (!pattern_names(t, i, names)) return false;
        if (i < t.size() && t[i].is("=")) {  // a default: skip to the next item
            int depth = 0;
            for (++i; i < t.size(); ++i) {
                if (depth == 0 && (t[i].is(",") || t[i].is(close))) break;
                if (t[i].is("(") || t[i].is("[") || t[i].is("{")) ++depth;
                if (t[i].is(")") || t[i].is("]") || t[i].is("}")) --depth;
            }
        }
    }
    if (i >= t.size()) return false;
    ++i;
    return true;
}

std::string statement_identity(std::string_view code) { return "statement|" + std::string(common::trim(code)); }

Classified classify_script(std::string_view code) {
    const std::vector<Token> t = tokenize(code, Syntax::Script);
    Classified c;
    std::size_t i = 0;
    while (i < t.size() && (t[i].is("export") || t[i].is("declare"))) ++i;
    if (i >= t.size()) return c;
    const auto word = [&](std::size_t k) { return k < t.size() && t[k].kind == Token::Kind::Word; };
    const std::string own = statement_identity(code);

    if (t[i].is("import") && i == 0) {
        std::size_t k = i + 1;
        if (k >= t.size() || t[k].kind == Token::Kind::String) return c;  // for its effect only
        if (t[k].is("type") && k + 1 < t.size() && (word(k + 1) || t[k + 1].is("{") || t[k + 1].is("*")) &&
            !t[k + 1].is("from")) {
            ++k;
        }
        // import X = require('m')
        if (word(k) && k + 5 < t.size() && t[k + 1].is("=") && t[k + 2].is("require") && t[k + 3].is("(") &&
            t[k + 4].kind == Token::Kind::String) {
            c.kind = Classified::Kind::Import;
            c.bindings.push_back({std::string(t[k].text), script_identity(t[k + 4].value(), "*"), 0, 0, false});
            return c;
        }
        const std::size_t items_begin = t[k].at;
        std::size_t items_end = 0;
        std::vector<Binding> bindings;
        if (word(k) && !t[k].is("from")) {
            bindings.push_back({std::string(t[k].text), "default", t[k].at, t[k].at + t[k].text.size(), false});
            items_end = bindings.back().item_end;
            ++k;
            if (k < t.size() && t[k].is(",")) ++k;
        }
        if (k < t.size() && t[k].is("*")) {
            if (k + 2 >= t.size() || !t[k + 1].is("as") || !word(k + 2)) return c;
            bindings.push_back({std::string(t[k + 2].text), "*", t[k].at, t[k + 2].at + t[k + 2].text.size(), false});
            items_end = bindings.back().item_end;
            k += 3;
        } else if (k < t.size() && t[k].is("{")) {
            std::vector<Item> items;
            if (!brace_items(t, k, "as", items)) return c;
            for (Item& item : items) bindings.push_back({item.local, item.imported, item.begin, item.end, true});
            items_end = t[k - 1].at + 1;
        }
        if (bindings.empty() || k + 1 >= t.size() || !t[k].is("from") || t[k + 1].kind != Token::Kind::String) return c;
        const std::string_view module = t[k + 1].value();
        const std::size_t after = k + 2 < t.size() && t[k + 2].is(";") ? k + 3 : k + 2;
        if (after != t.size()) return c;
        c.kind = Classified::Kind::Import;
        for (Binding& b : bindings) b.identity = script_identity(module, b.identity);
        c.bindings = std::move(bindings);
        c.rebuildable = true;
        c.head = std::string(code.substr(0, items_begin));
        c.tail = std::string(common::trim_end(code.substr(items_end)));
        return c;
    }

    if (t[i].is("const") || t[i].is("let") || t[i].is("var")) {
        const std::size_t keyword = i;
        std::size_t k = i + 1;
        // `const X = require('m')`, `const { a, b: c } = require('m')`, `require('m').x`
        {
            std::size_t p = k;
            std::vector<Item> items;
            const bool braces = p < t.size() && t[p].is("{");
            std::optional<std::string> single;
            bool shaped = false;
            if (braces) {
                shaped = brace_items(t, p, ":", items);
            } else if (word(p)) {
                single = std::string(t[p].text);
                ++p;
                shaped = true;
            }
            if (shaped && p + 4 < t.size() && t[p].is("=") && t[p + 1].is("require") && t[p + 2].is("(") &&
                t[p + 3].kind == Token::Kind::String && t[p + 4].is(")")) {
                const std::string_view module = t[p + 3].value();
                std::size_t q = p + 5;
                std::string member = "*";
                if (q + 1 < t.size() && t[q].is(".") && word(q + 1)) {
                    member = std::string(t[q + 1].text);
                    q += 2;
                }
                if (q < t.size() && t[q].is(";")) ++q;
                if (q == t.size()) {
                    c.kind = Classified::Kind::Import;
                    if (single) {
                        c.bindings.push_back({*single, script_identity(module, member), 0, 0, false});
                    } else {
                        for (const Item& item : items) {
                            const std::string identity = member == "*" ? script_identity(module, item.imported)
                                                                       : statement_identity(code) + "|" + item.imported;
                            c.bindings.push_back({item.local, identity, item.begin, item.end, false});
                        }
                        if (member == "*") {
                            for (Binding& b : c.bindings) b.braced = true;
                            c.rebuildable = true;
                            c.head = std::string(code.substr(0, t[keyword].at + t[keyword].text.size())) + " ";
                            const std::size_t close = code.find('}');
                            c.tail = std::string(common::trim_end(code.substr(close + 1)));
                        }
                    }
                    return c;
                }
            }
        }
        // Any other declaration: each declarator's names, its initializer skipped.
        c.kind = Classified::Kind::Declaration;
        while (k < t.size()) {
            std::vector<std::string> names;
            if (!pattern_names(t, k, names)) break;
            for (std::string& name : names) c.bindings.push_back({std::move(name), own, 0, 0, false});
            if (k < t.size() && t[k].is(":")) {  // a type: skip to `=` or `,`
                while (k < t.size() && !t[k].is("=") && !t[k].is(",") && !t[k].is(";")) ++k;
            }
            int depth = 0;
            for (; k < t.size(); ++k) {
                if (t[k].is("(") || t[k].is("[") || t[k].is("{")) ++depth;
                if (t[k].is(")") || t[k].is("]") || t[k].is("}")) --depth;
                if (depth == 0 && t[k].is(",")) break;
                if (depth == 0 && t[k].is(";")) {
                    k = t.size();
                    break;
                }
            }
            if (k < t.size()) ++k;
        }
        return c;
    }
    std::size_t k = i;
    if (k < t.size() && t[k].is("async")) ++k;
    if (k < t.size() && t[k].is("abstract")) ++k;
    if (k < t.size() && t[k].is("const") && k + 1 < t.size() && t[k + 1].is("enum")) ++k;
    if (k < t.size() && (t[k].is("function") || t[k].is("class") || t[k].is("enum") || t[k].is("interface") ||
                         (t[k].is("type") && k + 2 < t.size() && word(k + 1)))) {
        ++k;
        if (k < t.size() && t[k].is("*")) ++k;
        if (word(k)) {
            c.kind = Classified::Kind::Declaration;
            c.bindings.push_back({std::string(t[k].text), own, 0, 0, false});
        }
    }
    return c;
}

// Python: imports, `from __future__`, def, class and plain assignments.
Classified classify_python(std::string_view code) {
    Classified c;
    // Decorators are part of the statement: the name is the def's.
    std::string_view rest = code;
    while (common::trim_start(rest).starts_with("@")) {
        const std::size_t nl = rest.find('\n');
        if (nl == npos) return c;
        rest.remove_prefix(nl + 1);
    }
    const std::vector<Token> t = tokenize(rest, Syntax::Python);
    if (t.empty()) return c;
    const auto word = [&](std::size_t k) { return k < t.size() && t[k].kind == Token::Kind::Word; };
    const std::string own = statement_identity(code);
    // A dotted name from t[k] on.
    const auto dotted = [&](std::size_t& k) {
        std::string name;
        while (k < t.size() && t[k].is(".")) name += t[k++].text;  // relative: `from . import x`
        while (word(k) && !t[k].is("import")) {
            name += t[k++].text;
            if (!(k + 1 < t.size() && t[k].is(".") && word(k + 1))) break;
            name += t[k++].text;
        }
        return name;
    };
    if (t[0].is("import")) {
        std::size_t k = 1;
        c.kind = Classified::Kind::Import;
        while (k < t.size()) {
            const std::string module = dotted(k);
            if (module.empty()) return {};
            std::string local = module.substr(0, module.find('.'));
            std::string identity = "import|" + local;
            if (k + 1 < t.size() && t[k].is("as") && word(k + 1)) {
                local = std::string(t[k + 1].text);
                identity = "import|" + module;
                k += 2;
            }
            c.bindings.push_back({local, identity, 0, 0, false});
            if (k < t.size() && (t[k].is(",") || t[k].is(";"))) ++k;
        }
        return c;
    }
    if (t[0].is("from")) {
        std::size_t k = 1;
        const std::string module = dotted(k);
        if (module.empty() || k >= t.size() || !t[k].is("import")) return c;
        ++k;
        c.kind = module == "__future__" ? Classified::Kind::Future : Classified::Kind::Import;
        if (k < t.size() && t[k].is("(")) ++k;
        while (k < t.size() && !t[k].is(")") && !t[k].is(";")) {
            if (!word(k)) return {};  // `*`, or something else
            const std::string name(t[k].text);
            std::string local = name;
            ++k;
            if (k + 1 < t.size() && t[k].is("as") && word(k + 1)) {
                local = std::string(t[k + 1].text);
                k += 2;
            }
            const std::string base = module.find_first_not_of('.') == npos ? module : module + ".";
            c.bindings.push_back({local, "import|" + base + name, 0, 0, false});
            if (k < t.size() && t[k].is(",")) ++k;
        }
        return c;
    }
    std::size_t k = t[0].is("async") ? 1 : 0;
    if (k >= t.size()) return c;
    if ((t[k].is("def") || t[k].is("class")) && word(k + 1)) {
        c.kind = Classified::Kind::Declaration;
        c.bindings.push_back({std::string(t[k + 1].text), own, 0, 0, false});
        return c;
    }
    // NAME = …, NAME: T = …, a, b = …
    std::vector<std::string> names;
    k = 0;
    while (word(k) && is_identifier(t[k].text)) {
        names.emplace_back(t[k].text);
        ++k;
        if (k < t.size() && t[k].is(",")) {
            ++k;
            continue;
        }
        break;
    }
    if (!names.empty() && k < t.size() && (t[k].is(":") || (t[k].is("=") && !(k + 1 < t.size() && t[k + 1].is("="))))) {
        c.kind = Classified::Kind::Declaration;
        for (std::string& name : names) c.bindings.push_back({std::move(name), own, 0, 0, false});
    }
    return c;
}

// ---- go's import declarations.

struct GoSpec {
    std::string name;  // as written: "", "_", "." or an alias
    std::string path;
    std::string text;        // the spec as written
    std::size_t line_begin;  // the line it stands on alone, or npos
    std::size_t line_end;
};

// The name a go import binds: its alias, else the last element of its path
// when that is surely the package's name; empty when unknown.
std::string go_binding_name(const GoSpec& spec) {
    if (!spec.name.empty()) return spec.name;
    const std::string_view last = std::string_view(spec.path).substr(spec.path.rfind('/') + 1);
    if (!is_identifier(last)) return {};
    if (last.size() > 1 && last[0] == 'v' && last.find_first_not_of("0123456789", 1) == npos) return {};
    return std::string(last);
}

// The specs of an import declaration standing at [begin, end) of `text`;
// none when it does not read as one.
std::optional<std::vector<GoSpec>> go_import_specs(std::string_view text, std::size_t begin, std::size_t end,
                                                   bool& grouped, std::size_t& close) {
    const std::string_view code = text.substr(begin, end - begin);
    const std::vector<Token> t = tokenize(code, Syntax::Go);
    if (t.empty() || !t[0].is("import")) return std::nullopt;
    std::vector<GoSpec> specs;
    std::size_t k = 1;
    grouped = k < t.size() && t[k].is("(");
    if (grouped) ++k;
    while (k < t.size()) {
        if (grouped && t[k].is(")")) {
            close = begin + t[k].at;
            return specs;
        }
        if (t[k].is(";")) {
            ++k;
            continue;
        }
        GoSpec spec;
        const std::size_t first = t[k].at;
        if (t[k].kind == Token::Kind::Word || t[k].is(".")) spec.name = std::string(t[k++].text);
        if (k >= t.size() || t[k].kind != Token::Kind::String) return std::nullopt;
        spec.path = std::string(t[k].value());
        const std::size_t last = t[k].at + t[k].text.size();
        spec.text = std::string(code.substr(first, last - first));
        // The line it stands on, when it stands there alone (a comment may follow).
        const std::size_t ls = code.rfind('\n', first) == npos ? 0 : code.rfind('\n', first) + 1;
        const std::size_t le = code.find('\n', last);
        const std::string_view after = common::trim(code.substr(last, (le == npos ? code.size() : le) - last));
        const bool alone =
            common::trim(code.substr(ls, first - ls)).empty() && (after.empty() || after.starts_with("//"));
        spec.line_begin = grouped && alone && ls > 0 ? begin + ls : npos;
        spec.line_end = le == npos ? end : begin + le + 1;
        specs.push_back(std::move(spec));
        ++k;
        if (!grouped) return k == t.size() || (t[k].is(";") && k + 1 == t.size()) ? std::optional(specs) : std::nullopt;
    }
    return std::nullopt;
}

struct GoImportDecl {
    std::size_t begin = 0;  // its code
    std::size_t end = 0;    // after its last line break
    bool grouped = false;
    std::size_t close = npos;  // its ")"
    std::vector<GoSpec> specs;
};

// Whether `name.` stands in `text` as code outside the ranges skipped.
bool go_uses(std::string_view text, std::string_view name,
             const std::vector<std::pair<std::size_t, std::size_t>>& skip) {
    const std::vector<Token> t = tokenize(text, Syntax::Go);
    for (std::size_t k = 0; k + 1 < t.size(); ++k) {
        if (t[k].kind != Token::Kind::Word || t[k].text != name || !t[k + 1].is(".")) continue;
        if (k > 0 && t[k - 1].is(".")) continue;  // a field, not a package
        const bool skipped = std::any_of(skip.begin(), skip.end(),
                                         [&](const auto& r) { return t[k].at >= r.first && t[k].at < r.second; });
        if (!skipped) return true;
    }
    return false;
}

// ---- one file's text, taken apart.

struct FileView {
    std::string_view text;
    Syntax syntax = Syntax::None;
    Lexed lexed;
    SourceTests tests;
    std::vector<Statement> statements;
    std::map<std::string, std::string, std::less<>> bound;  // name → identity
    std::optional<std::string> package;                     // go: the package clause's name
    std::size_t package_end = npos;
    std::vector<GoImportDecl> imports;
    std::size_t last_future_end = npos;  // python
    std::size_t first_statement = npos;  // python: where a future import goes when there is none
};

FileView file_view(std::string_view text, Syntax syntax) {
    FileView v;
    v.text = text;
    v.syntax = syntax;
    return v;
}

std::string_view statement_code(std::string_view text, const Statement& s) {
    return common::trim_end(text.substr(s.code_begin, s.end - s.code_begin));
}

std::optional<std::string> go_package(std::string_view code) {
    const std::vector<Token> t = tokenize(code, Syntax::Go);
    if (t.size() >= 2 && t[0].is("package") && t[1].kind == Token::Kind::Word) return std::string(t[1].text);
    return std::nullopt;
}

// Go declarations: func (not methods), type, var and const, one or grouped.
std::vector<std::string> go_declared(std::string_view code) {
    const std::vector<Token> t = tokenize(code, Syntax::Go);
    std::vector<std::string> names;
    if (t.size() < 2) return names;
    if (t[0].is("func")) {
        if (t[1].kind == Token::Kind::Word && t[1].text != "_" && t[1].text != "init") names.emplace_back(t[1].text);
        return names;
    }
    if (!t[0].is("type") && !t[0].is("var") && !t[0].is("const")) return names;
    if (!t[1].is("(")) {
        for (std::size_t k = 1; k < t.size() && t[k].kind == Token::Kind::Word; k += 2) {
            if (t[k].text != "_") names.emplace_back(t[k].text);
            if (k + 1 >= t.size() || !t[k + 1].is(",")) break;
        }
        return names;
    }
    // Grouped: the first word of each line inside the parentheses.
    int depth = 0;
    std::size_t line_of_last = npos;
    for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k].is("(") || t[k].is("{") || t[k].is("[")) ++depth;
        if (t[k].is(")") || t[k].is("}") || t[k].is("]")) --depth;
        if (depth != 1 || t[k].kind != Token::Kind::Word) continue;
        const std::size_t line = std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(t[k].at), '\n');
        if (line == line_of_last) continue;
        line_of_last = line;
        if (t[k].text != "_") names.emplace_back(t[k].text);
    }
    return names;
}

// Classifies a statement of a go file.
Classified classify_go(std::string_view code) {
    Classified c;
    if (std::optional<std::string> package = go_package(code)) {
        c.kind = Classified::Kind::Package;
        c.package = std::move(*package);
        return c;
    }
    const std::vector<Token> first = tokenize(code.substr(0, std::min<std::size_t>(code.size(), 16)), Syntax::Go);
    if (!first.empty() && first.front().is("import")) {
        c.kind = Classified::Kind::GoImport;
        return c;
    }
    const std::string own = statement_identity(code);
    for (std::string& name : go_declared(code)) c.bindings.push_back({std::move(name), own, 0, 0, false});
    if (!c.bindings.empty()) c.kind = Classified::Kind::Declaration;
    return c;
}

Classified classify(std::string_view code, Syntax syntax) {
    if (common::trim(code).empty()) return {};
    switch (syntax) {
        case Syntax::Go: return classify_go(code);
        case Syntax::Script: return classify_script(code);
        case Syntax::Python: return classify_python(code);
        default: return {};
    }
}

// Takes `text` apart; the fault when it cannot be.
std::optional<std::string> view_file(FileView& v, std::string_view language) {
    v.lexed = Lexer(v.text, v.syntax).run();
    if (v.lexed.fault) return v.lexed.fault;
    v.tests = scan_source_tests(v.text, language);
    v.statements = split_statements(v.text, v.lexed, v.tests, v.syntax);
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
                if (auto specs = go_import_specs(v.text, s.code_begin, code_end, decl.grouped, decl.close)) {
                    decl.specs = std::move(*specs);
                    v.imports.push_back(std::move(decl));
                }
                break;
            }
            case Classified::Kind::Future: v.last_future_end = s.end; [[fallthrough]];
            default:
                for (const Binding& b : c.bindings) v.bound.emplace(b.name, b.identity);
                break;
        }
    }
    if (v.first_statement == npos) v.first_statement = v.text.size();
    for (const GoImportDecl& decl : v.imports) {
        for (const GoSpec& spec : decl.specs) {
            const std::string name = go_binding_name(spec);
            if (!name.empty() && name != "_" && name != ".") v.bound.emplace(name, "import|" + spec.path);
        }
    }
    return std::nullopt;
}

std::string already_declared(std::string_view name, std::string_view file_name) {
    return "'" + std::string(name) + "' is already declared in " + std::string(file_name);
}

// One change to the file's text: `remove` bytes at `at` replaced by `text`.
struct Edit {
    std::size_t at = 0;
    std::size_t remove = 0;
    std::string text;
};

std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    std::size_t kept = 0;
    for (const Edit& e : edits) {
        if (e.at < kept) continue;  // overlaps one already applied: never happens for well-formed edits
        out += text.substr(kept, e.at - kept);
        out += e.text;
        kept = e.at + e.remove;
    }
    out += text.substr(std::min(kept, text.size()));
    return out;
}

// What of the new code goes into the file.
struct Plan {
    std::string insert;                     // its tests and what else is kept, in order
    std::vector<GoSpec> go_imports;         // to merge into the file's import declarations
    std::optional<std::string> go_package;  // a package clause for a file without one
    std::string future;                     // python's `from __future__` lines to put at the top
};

common::Expected<Plan, std::string> plan_code(std::string_view code, std::string_view language, FileView& file,
                                              std::string_view file_name) {
    using Fail = common::Unexpected<std::string>;
    FileView v = file_view(code, file.syntax);
    if (auto fault = view_file(v, language)) return Fail("cannot take the new code apart safely: " + *fault);
    Plan plan;
    std::size_t gap_from = 0;  // where the text before the next statement starts
    for (const Statement& s : v.statements) {
        const std::string gap(code.substr(gap_from, s.begin - gap_from));
        gap_from = s.end;
        const std::string_view whole = common::trim_end(code.substr(s.begin, s.end - s.begin));
        const auto keep = [&] {
            plan.insert += gap;
            plan.insert += code.substr(s.begin, s.end - s.begin);
        };
        if (s.test) {
            keep();
            continue;
        }
        const std::string_view stmt = statement_code(code, s);
        if (has_block(file.text, whole) || has_block(file.text, stmt)) continue;  // held as it is
        Classified c = classify(stmt, v.syntax);
        const bool binds = c.kind == Classified::Kind::Import || c.kind == Classified::Kind::Declaration;
        if (binds && c.bindings.empty()) c.kind = Classified::Kind::Other;  // binds nothing it could tell
        switch (c.kind) {
            case Classified::Kind::Other: keep(); break;
            case Classified::Kind::Package:
                if (!file.package) {
                    plan.go_package = c.package;
                    file.package = c.package;
                } else if (*file.package != c.package) {
                    return Fail("the code's 'package " + c.package + "' differs from the file's 'package " +
                                *file.package + "' in " + std::string(file_name));
                }
                break;
            case Classified::Kind::GoImport: {
                bool grouped = false;
                std::size_t close = npos;
                const auto specs = go_import_specs(code, s.code_begin, s.code_begin + stmt.size(), grouped, close);
                if (!specs) {
                    return Fail("cannot read the import declaration '" + std::string(stmt) + "'");
                }
                for (const GoSpec& spec : *specs) {
                    const bool held = std::any_of(file.imports.begin(), file.imports.end(), [&](const GoImportDecl& d) {
                        return std::any_of(d.specs.begin(), d.specs.end(), [&](const GoSpec& f) {
                            return f.path == spec.path && go_binding_name(f) == go_binding_name(spec) &&
                                   f.name == spec.name;
                        });
                    });
                    const bool queued =
                        std::any_of(plan.go_imports.begin(), plan.go_imports.end(),
                                    [&](const GoSpec& q) { return q.path == spec.path && q.name == spec.name; });
                    if (held || queued) continue;
                    const std::string name = go_binding_name(spec);
                    if (!name.empty() && name != "_" && name != ".") {
                        const auto it = file.bound.find(name);
                        if (it != file.bound.end() && it->second != "import|" + spec.path) {
                            return Fail(already_declared(name, file_name));
                        }
                        file.bound.emplace(name, "import|" + spec.path);
                    }
                    plan.go_imports.push_back(spec);
                }
                break;
            }
            case Classified::Kind::Future: {
                std::vector<std::string> names;
                for (const Binding& b : c.bindings) {
                    if (file.bound.emplace(b.name, b.identity).second) names.push_back(b.name);
                }
                if (!names.empty()) {
                    plan.future += "from __future__ import ";
                    for (std::size_t k = 0; k < names.size(); ++k) plan.future += (k ? ", " : "") + names[k];
                    plan.future += '\n';
                }
                break;
            }
            case Classified::Kind::Import:
            case Classified::Kind::Declaration: {
                std::vector<const Binding*> fresh;
                for (const Binding& b : c.bindings) {
                    const auto it = file.bound.find(b.name);
                    if (it == file.bound.end()) {
                        fresh.push_back(&b);
                    } else if (it->second != b.identity || c.kind == Classified::Kind::Declaration) {
                        return Fail(already_declared(b.name, file_name));
                    }
                }
                for (const Binding* b : fresh) file.bound.emplace(b->name, b->identity);
                if (fresh.empty()) break;  // every name is bound as the code binds it
                if (fresh.size() == c.bindings.size()) {
                    keep();
                } else if (c.rebuildable) {
                    plan.insert += gap;
                    plan.insert += code.substr(s.begin, s.code_begin - s.begin);
                    plan.insert += c.head;
                    std::string plain;
                    std::string braced;
                    for (const Binding* b : fresh) {
                        std::string& list = b->braced ? braced : plain;
                        if (!list.empty()) list += ", ";
                        list += stmt.substr(b->item_begin, b->item_end - b->item_begin);
                    }
                    plan.insert += plain;
                    if (!plain.empty() && !braced.empty()) plan.insert += ", ";
                    if (!braced.empty()) plan.insert += "{ " + braced + " }";
                    plan.insert += c.tail;
                    plan.insert += '\n';
                } else if (v.syntax == Syntax::Python) {
                    // Importing again what is already bound the same way is harmless.
                    keep();
                } else {
                    return Fail(already_declared(c.bindings.front().name, file_name));
                }
                break;
            }
        }
    }
    return plan;
}

// The edits that merge the plan's go imports into the file's declarations.
void go_import_edits(const FileView& file, const Plan& plan, std::vector<Edit>& edits) {
    if (plan.go_package) edits.push_back({0, 0, "package " + *plan.go_package + "\n\n"});
    if (plan.go_imports.empty()) return;
    // The first group whose ")" stands at the start of its line.
    const auto line_start = [&](std::size_t at) {
        const std::size_t nl = file.text.rfind('\n', at);
        return nl == npos ? 0 : nl + 1;
    };
    const auto grouped = std::find_if(file.imports.begin(), file.imports.end(), [&](const GoImportDecl& d) {
        return d.grouped && d.close != npos &&
               common::trim(file.text.substr(line_start(d.close), d.close - line_start(d.close))).empty();
    });
    if (grouped != file.imports.end()) {
        const std::size_t line = line_start(grouped->close);
        std::string text;
        for (const GoSpec& spec : plan.go_imports) text += "\t" + spec.text + "\n";
        edits.push_back({line, 0, std::move(text)});
        return;
    }
    std::string decl = "import ";
    if (plan.go_imports.size() == 1) {
        decl += plan.go_imports.front().text + "\n";
    } else {
        decl += "(\n";
        for (const GoSpec& spec : plan.go_imports) decl += "\t" + spec.text + "\n";
        decl += ")\n";
    }
    if (!file.imports.empty()) {
        edits.push_back({file.imports.back().end, 0, std::move(decl)});
    } else if (file.package_end != npos) {
        edits.push_back({file.package_end, 0, "\n" + decl});
    } else {
        edits.push_back({0, 0, decl + "\n"});
    }
}

// The text after a rewrite without the imports that only the replaced tests
// used: go refuses an unused import. Only an import whose name surely is the
// package's and that the old text used is dropped.
std::string without_unused_go_imports(std::string_view before, std::string after, std::string_view language) {
    FileView old = file_view(before, Syntax::Go);
    if (view_file(old, language)) return after;
    FileView now = file_view(after, Syntax::Go);
    if (view_file(now, language)) return after;
    std::vector<std::pair<std::size_t, std::size_t>> old_skip;
    for (const GoImportDecl& d : old.imports) old_skip.emplace_back(d.begin, d.end);
    std::vector<std::pair<std::size_t, std::size_t>> now_skip;
    for (const GoImportDecl& d : now.imports) now_skip.emplace_back(d.begin, d.end);
    std::vector<Edit> edits;
    for (const GoImportDecl& d : now.imports) {
        for (const GoSpec& spec : d.specs) {
            const std::string name = go_binding_name(spec);
            if (name.empty() || name == "_" || name == ".") continue;
            if (!go_uses(before, name, old_skip) || go_uses(after, name, now_skip)) continue;
            if (!d.grouped) {
                edits.push_back({d.begin, d.end - d.begin, {}});
            } else if (spec.line_begin != npos) {
                edits.push_back({spec.line_begin, spec.line_end - spec.line_begin, {}});
            }
        }
    }
    return edits.empty() ? after : apply_edits(now.text, std::move(edits));
}

std::string appended(std::string_view existing, std::string_view code) {
    std::string out(common::trim_end(existing));
    out += "\n\n";
    out += common::trim(code);
    out += '\n';
    return out;
}

// Both writes: replace when the file holds a test of the code's, else
// append (or leave the caller to, `append` false).
common::Expected<std::optional<std::string>, std::string> merge(std::string_view existing, std::string_view code,
                                                                std::string_view language, std::string_view file_name,
                                                                bool append) {
    using Fail = common::Unexpected<std::string>;
    const Syntax syntax = syntax_of(language);
    FileView file = file_view(existing, syntax);
    if (auto fault = view_file(file, language)) return Fail("cannot take the file apart safely: " + *fault);
    const SourceTests written = scan_source_tests(code, language);
    std::vector<const SourceTest*> replaced;
    for (const SourceTest& t : file.tests.tests) {
        const bool named = std::any_of(written.tests.begin(), written.tests.end(),
                                       [&](const SourceTest& w) { return w.name == t.name; });
        if (named) replaced.push_back(&t);
    }
    if (replaced.empty() && !append) return std::optional<std::string>();

    auto plan = plan_code(code, language, file, file_name);
    if (!plan.has_value()) return Fail(plan.error());
    std::vector<Edit> edits;
    if (syntax == Syntax::Go) go_import_edits(file, plan.value(), edits);
    if (!plan.value().future.empty()) {
        const std::size_t at = file.last_future_end != npos ? file.last_future_end : file.first_statement;
        edits.push_back({at, 0, plan.value().future});
    }
    if (replaced.empty()) {
        std::string text = apply_edits(existing, std::move(edits));
        if (common::trim(plan.value().insert).empty()) return std::optional<std::string>(std::move(text));
        return std::optional<std::string>(appended(text, plan.value().insert));
    }
    for (const SourceTest* t : replaced) {
        std::string text;
        if (t == replaced.front()) {
            text = std::string(common::trim(plan.value().insert));
            text += '\n';
        }
        edits.push_back({t->begin, t->end - t->begin, std::move(text)});
    }
    std::string text = apply_edits(existing, std::move(edits));
    if (syntax == Syntax::Go) text = without_unused_go_imports(existing, std::move(text), language);
    return std::optional<std::string>(std::move(text));
}

}  // namespace

TestReplacement replace_tests(std::string_view existing, std::string_view code, std::string_view language,
                              std::string_view file_name) {
    TestReplacement result;
    const Syntax syntax = syntax_of(language);
    if (syntax == Syntax::None || syntax == Syntax::Rust) return result;
    if (scan_source_tests(code, language).tests.empty()) return result;
    auto merged = merge(existing, code, language, file_name, false);
    if (!merged.has_value()) {
        result.kind = TestReplacement::Kind::Unsafe;
        result.text = std::move(merged.error());
    } else if (merged.value()) {
        result.kind = TestReplacement::Kind::Replaced;
        result.text = std::move(*merged.value());
    }
    return result;
}

common::Expected<std::string, std::string> merge_tests(std::string_view existing, std::string_view code,
                                                       std::string_view language, std::string_view file_name) {
    const Syntax syntax = syntax_of(language);
    if (syntax == Syntax::None || syntax == Syntax::Rust) return appended(existing, code);
    auto merged = merge(existing, code, language, file_name, true);
    if (!merged.has_value()) return common::Unexpected(std::move(merged.error()));
    return std::move(*merged.value());
}

}  // namespace quarn::run
