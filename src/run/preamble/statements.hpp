#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"

// A test file taken apart into its top-level statements, and what each of
// them binds: what a merge compares between a file and the code written
// into it. Each language's classifier is in a file of its own.
namespace quarn::run::preamble {

inline constexpr std::size_t npos = std::string_view::npos;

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

std::vector<Token> tokenize(std::string_view text, detail::Syntax syntax);
bool is_identifier(std::string_view word);
// What a declaration binds its names to: the statement itself.
std::string statement_identity(std::string_view code);

// ---- the top-level statements of a text, its tests among them.

struct Statement {
    std::size_t begin = 0;       // its leading comment lines, or its code
    std::size_t code_begin = 0;  // its code
    std::size_t end = 0;         // after its last line break
    bool test = false;
};

// ---- what a statement binds.

// A name a statement binds, and to what: an import's module and member
// ("m|x"), or for any other declaration the statement itself.
struct Binding {
    std::string name;
    std::string identity;
    std::size_t item_begin = 0;  // the item's text in the statement, for a statement rebuilt
    std::size_t item_end = 0;
    bool braced = false;  // inside the statement's `{ }`
    // typescript: the `type` (and the blanks after it) that makes this one
    // item a type-only import, in the statement.
    std::size_t type_begin = npos;
    std::size_t type_end = npos;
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
    // typescript: the `type` of `import type …`, which makes every item a
    // type-only import, in the statement.
    std::size_t type_begin = npos;
    std::size_t type_end = npos;
    [[nodiscard]] bool type_only(const Binding& b) const { return type_begin != npos || b.type_begin != npos; }
};

Classified classify_script(std::string_view code);
Classified classify_python(std::string_view code);
Classified classify_go(std::string_view code);
Classified classify(std::string_view code, detail::Syntax syntax);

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
std::string go_binding_name(const GoSpec& spec);
// The specs of an import declaration standing at [begin, end) of `text`;
// none when it does not read as one.
std::optional<std::vector<GoSpec>> go_import_specs(std::string_view text, std::size_t begin, std::size_t end,
                                                   bool& grouped, std::size_t& close);

struct GoImportDecl {
    std::size_t begin = 0;  // its code
    std::size_t end = 0;    // after its last line break
    bool grouped = false;
    std::size_t close = npos;  // its ")"
    std::vector<GoSpec> specs;
};

// Whether `name.` stands in `text` as code outside the ranges skipped.
bool go_uses(std::string_view text, std::string_view name,
             const std::vector<std::pair<std::size_t, std::size_t>>& skip);
// The name of a go package clause.
std::optional<std::string> go_package(std::string_view code);

// ---- one file's text, taken apart.

// A typescript import of types only, and what makes one of its names a
// value import: the `type` to remove, in the file's text, and for a whole
// statement marked so, its other items (name, start), each to be marked
// `type` on its own when it stays a type.
struct TypeOnlyImport {
    std::size_t type_begin = 0;
    std::size_t type_end = 0;
    std::vector<std::pair<std::string, std::size_t>> items;
};

struct FileView {
    std::string_view text;
    detail::Syntax syntax = detail::Syntax::None;
    detail::Lexed lexed;
    SourceTests tests;
    std::vector<Statement> statements;
    std::map<std::string, std::string, std::less<>> bound;         // name → identity
    std::vector<TypeOnlyImport> type_only;                         // typescript
    std::map<std::string, std::size_t, std::less<>> type_only_of;  // name → its type_only entry
    std::optional<std::string> package;                            // go: the package clause's name
    std::size_t package_end = npos;
    std::vector<GoImportDecl> imports;
    std::size_t last_future_end = npos;  // python
    std::size_t first_statement = npos;  // python: where a future import goes when there is none
};

FileView file_view(std::string_view text, detail::Syntax syntax);
std::string_view statement_code(std::string_view text, const Statement& s);
// Takes `text` apart; the fault when it cannot be.
std::optional<std::string> view_file(FileView& v, std::string_view language);

// Why code taken apart as `v` cannot be written into a file, if it cannot.
std::optional<std::string> view_fault(FileView& v, std::string_view language);

// Why javascript written as `after` from `before` would not load: its top
// level uses both module systems, where it did not before.
std::optional<std::string> module_mix_fault(std::string_view before, std::string_view after);

// Python: the line indented deeper than its block where no ":" opens one
// ("unexpected indent"), or closing blocks to an indentation no enclosing
// block has ("unindent does not match any outer indentation level"), as a
// fault; none when every line stands where python reads it. `v` is taken
// apart already.
std::optional<std::string> python_dedent_fault(const FileView& v);

// Whether a go file, taken apart, may use a name a dot import brings in,
// outside the ranges skipped: what such an import brings is exported, so
// it is a word with a capital first letter, not after a ".", that the file
// itself does not declare (as a name or a struct's field). A name another
// file of the package declares reads as one too, which keeps the import.
bool go_may_use_dot_import(const FileView& v, const std::vector<std::pair<std::size_t, std::size_t>>& skip);

}  // namespace quarn::run::preamble
