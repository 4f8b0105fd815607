// The checks of a model's code as a whole: code that cannot be written
// into any file, code that starts a new one, and go and javascript code
// that would stop other files, or the file's own module system, from
// loading.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/preamble/statements.hpp"
#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"

namespace quarn::run {

namespace preamble {

using namespace detail;

// Why code taken apart as `v` cannot be written into a file, if it cannot.
std::optional<std::string> view_fault(FileView& v, std::string_view language) {
    if (auto fault = view_file(v, language)) return "cannot take the new code apart safely: " + *fault;
    // Python and go end no string but a triple-quoted or raw one past its
    // line: the file, the user's tests too, would not compile.
    if ((v.syntax == Syntax::Python || v.syntax == Syntax::Go) && v.lexed.line_string_left_open != 0) {
        return "the code does not compile: the string on line " + std::to_string(v.lexed.line_string_left_open) +
               " is never closed";
    }
    // Merged into the file, code python cannot read would stop the file's
    // own tests from running too.
    if (v.syntax == Syntax::Python) {
        if (auto fault = python_dedent_fault(v)) return "the code does not compile: " + *fault;
    }
    return std::nullopt;
}

namespace {

// Which module systems a javascript file's top level uses: ES modules
// (import and export declarations) and CommonJS (require(), exports).
struct ModuleSystems {
    bool esm = false;
    bool commonjs = false;
};

ModuleSystems module_systems(std::string_view text) {
    ModuleSystems out;
    FileView v = file_view(text, Syntax::Script);
    if (view_file(v, "javascript")) return out;
    // An ES module may make a require of its own (createRequire).
    const bool own_require = v.bound.contains("require");
    for (const Statement& s : v.statements) {
        if (s.test) continue;
        const std::vector<Token> t = tokenize(statement_code(text, s), Syntax::Script);
        if (t.empty()) continue;
        if (t[0].is("export") || (t[0].is("import") && !(t.size() > 1 && (t[1].is("(") || t[1].is("."))))) {
            out.esm = true;
        }
        for (std::size_t k = 0; k < t.size(); ++k) {
            const bool member = k > 0 && t[k - 1].is(".");
            if (member) continue;
            if ((t[k].is("require") && !own_require && k + 1 < t.size() && t[k + 1].is("(")) ||
                (t[k].is("module") && k + 2 < t.size() && t[k + 1].is(".") && t[k + 2].is("exports")) ||
                (t[k].is("exports") && k + 1 < t.size() && t[k + 1].is("."))) {
                out.commonjs = true;
            }
        }
    }
    return out;
}

// A name that two statements of go or javascript code taken apart as `v`
// declare at its top level, which go and node refuse (a redeclaration in
// go, a second import, const, let or class in javascript); none when there
// is none. Javascript's var and function, and typescript's declarations
// that merge, may be declared again.
std::optional<std::string> declared_twice(const FileView& v) {
    std::set<std::string, std::less<>> seen;
    std::optional<std::string> twice;
    const auto note = [&](const std::string& name) {
        if (!twice && !seen.insert(name).second) twice = name;
    };
    for (const Statement& s : v.statements) {
        if (s.test) continue;
        const std::string_view code = statement_code(v.text, s);
        if (v.syntax == Syntax::Script) {
            const std::vector<Token> t = tokenize(code, Syntax::Script);
            std::size_t k = 0;
            while (k < t.size() && (t[k].is("export") || t[k].is("declare") || t[k].is("abstract"))) ++k;
            if (k >= t.size() || !(t[k].is("import") || t[k].is("const") || t[k].is("let") || t[k].is("class"))) {
                continue;
            }
            // `const enum` merges in typescript like any enum.
            if (t[k].is("const") && k + 1 < t.size() && t[k + 1].is("enum")) continue;
        }
        for (const Binding& b : classify(code, v.syntax).bindings) note(b.name);
    }
    if (v.syntax == Syntax::Go) {
        for (const SourceTest& t : v.tests.tests) note(t.name);
        for (const GoImportDecl& decl : v.imports) {
            for (const GoSpec& spec : decl.specs) {
                const std::string name = go_binding_name(spec);
                if (!name.empty() && name != "_" && name != ".") note(name);
            }
        }
    }
    return twice;
}

}  // namespace

// Why javascript written as `after` from `before` would not load: its top
// level uses both module systems, where it did not before. Node runs a
// file with an import or export as an ES module, where require and exports
// are not defined, and one without as CommonJS, where import is a syntax
// error: either way none of its tests runs.
std::optional<std::string> module_mix_fault(std::string_view before, std::string_view after) {
    const ModuleSystems was = module_systems(before);
    const ModuleSystems is = module_systems(after);
    if (!is.esm || !is.commonjs || (was.esm && was.commonjs)) return std::nullopt;
    if (was.esm)
        return "the file is an ES module, where require() and exports are not defined: import what the code needs";
    if (was.commonjs) {
        return "the file loads its modules with require(): an import or export would make it an ES module, where "
               "require() is not defined; use require() as the file does";
    }
    return "the code uses import or export, which make the file an ES module, and require() or exports, which are not "
           "defined in one: use one of the two";
}

}  // namespace preamble

using namespace detail;
using namespace preamble;

namespace {

// Whether build constraints stand above a go file's package clause: such a
// file may be left out of the package, so its package name proves nothing.
bool go_constrained(const FileView& v) {
    const std::string_view head = v.text.substr(0, std::min(v.package_end, v.text.size()));
    return head.find("//go:build") != npos || head.find("// +build") != npos;
}

// The package a go file joins in its directory: a _test.go file's
// "x_test" is the external test package of x, which go builds beside x.
std::string_view go_package_base(std::string_view file_name, std::string_view package) {
    if (file_name.ends_with("_test.go") && package.ends_with("_test") && package.size() > 5) {
        package.remove_suffix(5);
    }
    return package;
}

}  // namespace

std::optional<std::string> go_package_redeclaration(std::string_view file_name, std::string_view existing,
                                                    std::string_view code,
                                                    const std::vector<std::pair<std::string, std::string>>& siblings) {
    if (siblings.empty()) return std::nullopt;
    if (code.starts_with("\xEF\xBB\xBF")) code.remove_prefix(3);
    FileView v = file_view(code, Syntax::Go);
    if (view_file(v, "go")) return std::nullopt;  // the merge refuses it with its reason
    std::optional<std::string> package = v.package;
    if (!package) {
        FileView file = file_view(existing, Syntax::Go);
        if (!view_file(file, "go")) package = file.package;
    }
    if (!package) return std::nullopt;
    // One directory builds one package and its external test package: a
    // file of any other name stops go from building any test there.
    if (v.package && !go_constrained(v)) {
        for (const auto& [name, text] : siblings) {
            FileView other = file_view(text, Syntax::Go);
            if (view_file(other, "go") || !other.package || go_constrained(other) || *other.package == *package) {
                continue;
            }
            if (go_package_base(file_name, *package) != go_package_base(name, *other.package)) {
                return "'package " + *package + "' does not build beside " + name + "'s 'package " + *other.package +
                       "' in one directory: write the code in 'package " + *other.package + "' instead";
            }
        }
    }
    // The names the code declares: its tests' and its other declarations'.
    std::vector<std::string> names;
    for (const SourceTest& t : v.tests.tests) names.push_back(t.name);
    for (const Statement& s : v.statements) {
        if (s.test) continue;
        const Classified c = classify(statement_code(code, s), Syntax::Go);
        if (c.kind != Classified::Kind::Declaration) continue;
        for (const Binding& b : c.bindings) names.push_back(b.name);
    }
    for (const auto& [name, text] : siblings) {
        FileView other = file_view(text, Syntax::Go);
        if (view_file(other, "go") || other.package != package) continue;
        for (const std::string& declared : names) {
            if (other.bound.contains(declared)) {
                return "'" + declared + "' is already declared in " + name +
                       ", another file of the package: use it from there instead of declaring it again";
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> new_code_fault(std::string_view code, std::string_view language) {
    const Syntax syntax = syntax_of(language);
    if (syntax == Syntax::None || syntax == Syntax::Rust) return std::nullopt;
    FileView v = file_view(code, syntax);
    if (auto fault = view_fault(v, language)) return fault;
    // A merge drops or refuses a second declaration of a name; a new file
    // is the code as it came, and would not compile: no later write takes
    // the second one out.
    if (syntax == Syntax::Go || syntax == Syntax::Script) {
        if (auto name = declared_twice(v)) {
            return "the code declares '" + *name + "' twice, which " + std::string(language) +
                   " refuses: declare it once";
        }
    }
    if (language == "javascript") return module_mix_fault("", code);
    if (syntax == Syntax::Python) {
        // A merge moves them up; code that is the whole file must have them
        // first (after a docstring), or python refuses the file.
        bool before = false;
        for (std::size_t k = 0; k < v.statements.size(); ++k) {
            const Statement& st = v.statements[k];
            const std::string_view text = statement_code(code, st);
            const Classified c = st.test ? Classified{} : classify(text, syntax);
            if (c.kind == Classified::Kind::Future && before) {
                return std::string("the code does not compile: a 'from __future__' import stands below other code; "
                                   "put it first");
            }
            const std::vector<Token> t = tokenize(text, syntax);
            const bool docstring = k == 0 && t.size() == 1 && t[0].kind == Token::Kind::String;
            if (c.kind != Classified::Kind::Future && !docstring) before = true;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> markdown_fence_line(std::string_view code, std::string_view language) {
    constexpr std::string_view fence = "```";
    const auto first_in = [&](std::string_view text, auto starts_fence) -> std::optional<std::size_t> {
        std::size_t number = 1;
        for (std::size_t at = 0; at <= text.size(); ++number) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            if (starts_fence(at, end)) return number;
            at = end + 1;
        }
        return std::nullopt;
    };
    // Whether the line from `at` to `end` of `text` begins with a fence once
    // its leading blanks are passed over.
    const auto plain = [&](std::string_view text) {
        return [text, fence](std::size_t at, std::size_t end) {
            while (at < end && is_space(text[at])) ++at;
            return text.substr(at, end - at).starts_with(fence);
        };
    };
    const Syntax syntax = syntax_of(language);
    if (syntax == Syntax::Rust) {
        // Backticks are no rust token; a doc comment's fences are blanked.
        const std::string code_only = rust_code_only(code);
        return first_in(code_only, plain(code_only));
    }
    if (syntax == Syntax::None) {
        // A language not known here: only code that opens with one.
        std::size_t at = 0;
        while (at < code.size() && (is_space(code[at]) || code[at] == '\n')) ++at;
        if (!code.substr(at).starts_with(fence)) return std::nullopt;
        return static_cast<std::size_t>(
                   std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
               1;
    }
    const Lexed lexed = Lexer(code, syntax).run();
    if (lexed.fault) return first_in(code, plain(code));  // refused anyway; the fence is the likelier cause
    for (std::size_t k = 0; k < lexed.lines.size(); ++k) {
        const Line& line = lexed.lines[k];
        if (line.in_code && line.first_code < line.end && code.substr(line.first_code).starts_with(fence)) {
            return k + 1;
        }
    }
    return std::nullopt;
}

std::optional<std::string> go_package_clause(std::string_view code) {
    if (code.starts_with("\xEF\xBB\xBF")) code.remove_prefix(3);
    FileView v = file_view(code, Syntax::Go);
    if (view_file(v, "go")) return std::nullopt;
    return v.package;
}

}  // namespace quarn::run
