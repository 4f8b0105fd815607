/*
 * Classifies go statements as a package clause, an import or a declaration, with the names each
 * declaration binds; methods are named "Type.Name" so they only clash with the same method of the
 * same type. go_import_specs reads one import statement into its specs, with offsets into the
 * whole text and the line span each grouped spec can be removed by. go_binding_name gives the name
 * an import binds. go_uses and go_may_use_dot_import scan the tokens for a use of a package, or of
 * a name a dot import may supply, outside the given skip ranges.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "run/preamble/statements.hpp"

namespace quarn::run::preamble {

using namespace detail;

namespace {

// Go declarations: func (a method as "Type.Name"), type, var and const, one or grouped.
std::vector<std::string> go_declared(std::string_view code) {
    const std::vector<Token> t = tokenize(code, Syntax::Go);
    std::vector<std::string> names;
    if (t.size() < 2) return names;
    // A method's receiver stands in parentheses. Depth counts ( and [, so a generic receiver's
    // type parameters are passed over: in `func (s *Stack[T]) Push`, the words at depth 1 are s
    // and then Stack, so the receiver is Stack and the name is "Stack.Push".
    if (t[0].is("func")) {
        if (t[1].is("(")) {
            // A method binds its name on its receiver's type: a second one
            // of the pair would be a redeclaration.
            int depth = 0;
            std::size_t k = 1;
            std::string_view receiver;
            for (; k < t.size(); ++k) {
                if (t[k].is("(") || t[k].is("[")) {
                    ++depth;
                } else if (t[k].is(")") || t[k].is("]")) {
                    if (--depth == 0) break;
                } else if (depth == 1 && t[k].kind == Token::Kind::Word) {
                    receiver = t[k].text;
                }
            }
            if (k + 1 < t.size() && t[k + 1].kind == Token::Kind::Word && !receiver.empty()) {
                names.push_back(std::string(receiver) + "." + std::string(t[k + 1].text));
            }
            return names;
        }
        // Go lets a file declare init, and functions named _, more than once, so neither is noted.
        if (t[1].kind == Token::Kind::Word && t[1].text != "_" && t[1].text != "init") names.emplace_back(t[1].text);
        return names;
    }
    if (!t[0].is("type") && !t[0].is("var") && !t[0].is("const")) return names;
    if (!t[1].is("(")) {
        // Steps over name-comma pairs: `var a, b int` gives a, then b, and stops at int, which no
        // "," follows.
        for (std::size_t k = 1; k < t.size() && t[k].kind == Token::Kind::Word; k += 2) {
            if (t[k].text != "_") names.emplace_back(t[k].text);
            if (k + 1 >= t.size() || !t[k + 1].is(",")) break;
        }
        return names;
    }
    // Grouped: the first word of each line inside the parentheses.
    int depth = 0;
    std::size_t line_of_last = npos;
    // Depth is 1 only inside the group's parentheses. The first word on each line there is taken
    // as the name, so `const (\n A = 1\n B\n)` gives A and B.
    for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k].is("(") || t[k].is("{") || t[k].is("[")) ++depth;
        if (t[k].is(")") || t[k].is("}") || t[k].is("]")) --depth;
        if (depth != 1 || t[k].kind != Token::Kind::Word) continue;
        // The token's line is the number of newlines before its offset.
        const std::size_t line = std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(t[k].at), '\n');
        if (line == line_of_last) continue;
        line_of_last = line;
        if (t[k].text != "_") names.emplace_back(t[k].text);
    }
    return names;
}

// Whether offset `at` lies in one of the ranges.
bool in_ranges(std::size_t at, const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    // Each range is half-open: its first offset is in it, its second is not.
    return std::any_of(ranges.begin(), ranges.end(), [at](const auto& r) { return at >= r.first && at < r.second; });
}

// The field names of the struct types written in go tokens `t`: the first
// word of each field, and those after a "," before its type.
std::set<std::string_view> go_struct_fields(std::string_view text, const std::vector<Token>& t) {
    // For each `struct {`, depth counts from that brace. A word at depth 1 is a field name when it
    // follows {, ; or "," or begins a line: `struct { a, b int; C string }` gives a, b and C, but
    // not int.
    std::set<std::string_view> fields;
    for (std::size_t s = 0; s + 1 < t.size(); ++s) {
        if (!t[s].is("struct") || !t[s + 1].is("{")) continue;
        int depth = 0;
        for (std::size_t k = s + 1; k < t.size(); ++k) {
            if (t[k].is("{") || t[k].is("(") || t[k].is("[")) ++depth;
            if (t[k].is("}") || t[k].is(")") || t[k].is("]")) {
                if (--depth == 0) break;
            }
            if (depth != 1 || t[k].kind != Token::Kind::Word) continue;
            const Token& prev = t[k - 1];
            // A line break anywhere between the previous token's start and this word means the
            // word begins a line.
            const bool new_line = text.substr(prev.at, t[k].at - prev.at).find('\n') != npos;
            if (prev.is("{") || prev.is(";") || prev.is(",") || new_line) fields.insert(t[k].text);
        }
    }
    return fields;
}

}  // namespace

// An explicit name, "_" or "." among them, wins. Otherwise the path's last element is used:
// "strings" binds strings. A path without "/" makes rfind give npos, and npos + 1 is 0, so the
// whole path is used. An element that is no identifier ("yaml.v3"), or a version such as "v2",
// gives an empty name.
std::string go_binding_name(const GoSpec& spec) {
    if (!spec.name.empty()) return spec.name;
    const std::string_view last = std::string_view(spec.path).substr(spec.path.rfind('/') + 1);
    if (!is_identifier(last)) return {};
    if (last.size() > 1 && last[0] == 'v' && last.find_first_not_of("0123456789", 1) == npos) return {};
    return std::string(last);
}

// Parses text[begin, end) as one import statement; every offset it returns counts from the start
// of `text`. It returns none unless every spec parses. For a group, close is set to the offset of
// its ")".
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
        // An optional name, a word or ".", comes before the quoted path.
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
        // An ungrouped import holds exactly one spec, which only a ";" may follow.
        if (!grouped) return k == t.size() || (t[k].is(";") && k + 1 == t.size()) ? std::optional(specs) : std::nullopt;
    }
    // A group whose ")" never comes is refused.
    return std::nullopt;
}

// Counts `name.` as a use unless a "." comes before it: `strings.Split` uses strings,
// `s.strings.X` does not.
bool go_uses(std::string_view text, std::string_view name,
             const std::vector<std::pair<std::size_t, std::size_t>>& skip) {
    const std::vector<Token> t = tokenize(text, Syntax::Go);
    for (std::size_t k = 0; k + 1 < t.size(); ++k) {
        if (t[k].kind != Token::Kind::Word || t[k].text != name || !t[k + 1].is(".")) continue;
        if (k > 0 && t[k - 1].is(".")) continue;  // a field, not a package
        if (!in_ranges(t[k].at, skip)) return true;
    }
    return false;
}

// Any word outside the skip ranges that starts with an ASCII capital, or with a non-ASCII byte,
// and that the file neither binds nor uses as a struct field, may come from a dot import.
// `Println` standing alone makes this true unless the file declares Println.
bool go_may_use_dot_import(const FileView& v, const std::vector<std::pair<std::size_t, std::size_t>>& skip) {
    const std::vector<Token> t = tokenize(v.text, Syntax::Go);
    const std::set<std::string_view> fields = go_struct_fields(v.text, t);
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].kind != Token::Kind::Word || (k > 0 && t[k - 1].is("."))) continue;
        const auto first = static_cast<unsigned char>(t[k].text.front());
        if (!(first >= 'A' && first <= 'Z') && first < 0x80) continue;
        if (v.bound.contains(t[k].text) || fields.contains(t[k].text)) continue;
        if (!in_ranges(t[k].at, skip)) return true;
    }
    return false;
}

// Only a statement whose first two tokens are `package` and a word is a package clause.
std::optional<std::string> go_package(std::string_view code) {
    const std::vector<Token> t = tokenize(code, Syntax::Go);
    if (t.size() >= 2 && t[0].is("package") && t[1].kind == Token::Kind::Word) return std::string(t[1].text);
    return std::nullopt;
}

// Classifies a statement of a go file.
Classified classify_go(std::string_view code) {
    Classified c;
    if (std::optional<std::string> package = go_package(code)) {
        c.kind = Classified::Kind::Package;
        c.package = std::move(*package);
        return c;
    }
    // Only the first token matters here, so just the first 16 characters are tokenized.
    const std::vector<Token> first = tokenize(code.substr(0, std::min<std::size_t>(code.size(), 16)), Syntax::Go);
    if (!first.empty() && first.front().is("import")) {
        c.kind = Classified::Kind::GoImport;
        return c;
    }
    const std::string own = statement_identity(code);
    // Every name the statement declares carries the whole statement's identity.
    for (std::string& name : go_declared(code)) c.bindings.push_back({std::move(name), own, 0, 0, false});
    if (!c.bindings.empty()) c.kind = Classified::Kind::Declaration;
    return c;
}

}  // namespace quarn::run::preamble
