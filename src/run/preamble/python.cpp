#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "run/preamble/statements.hpp"

namespace quarn::run::preamble {

using namespace detail;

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
            const bool renamed = k + 1 < t.size() && t[k].is("as") && word(k + 1);
            if (renamed) {
                local = std::string(t[k + 1].text);
                identity = "import|" + module;
                k += 2;
            }
            c.bindings.push_back({local, identity, 0, 0, false});
            // `import a.b` binds `a` as `import a` does, and loads a.b too:
            // each module it loads is noted under its dotted name, which no
            // other statement binds, so the code's import stays unless the
            // file loads that module as well.
            for (std::size_t dot = module.find('.'); !renamed && dot != npos; dot = module.find('.', dot + 1)) {
                const std::string loaded = module.substr(0, module.find('.', dot + 1));
                c.bindings.push_back({loaded, "import|" + loaded, 0, 0, false});
            }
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

std::optional<std::string> python_dedent_fault(const FileView& v) {
    // The indentation of each line that begins a statement, tabs to the next
    // multiple of eight and a form feed back to none, as python counts them;
    // lines in a string, inside brackets, after a backslash, or of comments
    // alone begin none.
    std::vector<std::size_t> open{0};
    const std::vector<Token> tokens = tokenize(v.text, Syntax::Python);
    for (std::size_t n = 0; n < v.lexed.lines.size(); ++n) {
        const Line& line = v.lexed.lines[n];
        if (!line.in_code || line.depth != 0 || line.continued || !line.has_code) continue;
        std::size_t column = 0;
        for (std::size_t at = line.start; at < line.first_code; ++at) {
            const char c = v.text[at];
            column = c == '\t' ? (column / 8 + 1) * 8 : c == '\f' ? 0 : column + 1;
        }
        if (column > open.back()) {
            // Only a statement that ends in ":" opens a block.
            const auto after = std::lower_bound(tokens.begin(), tokens.end(), line.start,
                                                [](const Token& t, std::size_t at) { return t.at < at; });
            if (after == tokens.begin() || !std::prev(after)->is(":")) {
                return "line " + std::to_string(n + 1) + " is indented deeper than its block, which no \":\" opens";
            }
            open.push_back(column);
            continue;
        }
        while (column < open.back()) open.pop_back();
        if (column != open.back()) {
            return "line " + std::to_string(n + 1) + " is indented less than its block, and as no block around it";
        }
    }
    return std::nullopt;
}

}  // namespace quarn::run::preamble
