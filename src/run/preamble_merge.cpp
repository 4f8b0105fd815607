// Writing a test into a test file that already holds others, keeping one
// preamble: what the new code restates is dropped, go's imports are merged
// at the top, and a write that would rebind a name is refused.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.hpp"
#include "run/preamble/statements.hpp"
#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"

namespace quarn::run {
namespace {

using namespace detail;
using namespace preamble;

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
    std::string go_constraints;             // the code's build constraint lines, for above that clause
    std::string future;                     // python's `from __future__` lines to put at the top
    // typescript: names the file imports as types only and the code as
    // values, with their file's TypeOnlyImport: the file's import becomes
    // a value import, since a second binding of the name would not compile.
    std::vector<std::pair<std::string, std::size_t>> to_values;
};

common::Expected<Plan, std::string> plan_code(std::string_view code, std::string_view language, FileView& file,
                                              std::string_view file_name) {
    using Fail = common::Unexpected<std::string>;
    FileView v = file_view(code, file.syntax);
    if (auto fault = view_fault(v, language)) return Fail(std::move(*fault));
    Plan plan;
    if (v.syntax == Syntax::Go) {
        // A test of the code named as something else the file declares.
        for (const SourceTest& t : v.tests.tests) {
            const auto it = file.bound.find(t.name);
            if (it != file.bound.end() && !it->second.starts_with("test|"))
                return Fail(already_declared(t.name, file_name));
        }
        // Both copies of a test the code holds twice would replace the
        // file's one, and go refuses the package.
        for (std::size_t k = 0; k < v.tests.tests.size(); ++k) {
            for (std::size_t j = 0; j < k; ++j) {
                if (v.tests.tests[j].name == v.tests.tests[k].name) {
                    return Fail("the code declares '" + v.tests.tests[k].name +
                                "' twice, which go refuses: declare it once");
                }
            }
        }
    }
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
            case Classified::Kind::Other:
                if (v.syntax == Syntax::Go) {
                    // Go reads build constraints only above the package
                    // clause: one the merge put anywhere else would stop the
                    // build. They go above a clause the file gets, else the
                    // file's own are left to rule.
                    std::string rest;
                    for (std::size_t at = s.begin; at < s.end;) {
                        const std::size_t nl = std::min(code.find('\n', at), s.end - 1) + 1;
                        const std::string_view line = code.substr(at, nl - at);
                        const std::string_view trimmed = common::trim(line);
                        at = nl;
                        if (trimmed.starts_with("//go:build") || trimmed.starts_with("// +build")) {
                            plan.go_constraints += std::string(trimmed) + '\n';
                        } else {
                            rest += line;
                        }
                    }
                    if (rest.size() != s.end - s.begin) {
                        if (!common::trim(rest).empty()) plan.insert += gap + rest;
                        break;
                    }
                }
                keep();
                break;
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
                    // The same path under the same name, spelled or implied
                    // (`calc "example.com/calc"` is `"example.com/calc"`):
                    // importing it twice would be a redeclaration.
                    const auto same = [&](const GoSpec& f) {
                        if (f.path != spec.path) return false;
                        if (f.name == spec.name) return true;
                        const std::string name = go_binding_name(f);
                        return !name.empty() && name == go_binding_name(spec);
                    };
                    const bool held = std::any_of(file.imports.begin(), file.imports.end(), [&](const GoImportDecl& d) {
                        return std::any_of(d.specs.begin(), d.specs.end(), same);
                    });
                    const bool queued = std::any_of(plan.go_imports.begin(), plan.go_imports.end(), same);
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
                    } else if (const auto type = file.type_only_of.find(b.name);
                               type != file.type_only_of.end() && !c.type_only(b)) {
                        plan.to_values.emplace_back(b.name, type->second);
                        file.type_only_of.erase(type);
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
    if (plan.go_package) {
        const std::string above = plan.go_constraints.empty() ? "" : plan.go_constraints + "\n";
        edits.push_back({0, 0, above + "package " + *plan.go_package + "\n\n"});
    }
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
// package's and that the old text used is dropped; a dot import, when the
// old text may have used it and nothing left can.
std::string without_unused_go_imports(std::string_view before, std::string after, std::string_view language) {
    FileView old = file_view(before, Syntax::Go);
    if (view_file(old, language)) return after;
    FileView now = file_view(after, Syntax::Go);
    if (view_file(now, language)) return after;
    std::vector<std::pair<std::size_t, std::size_t>> old_skip;
    for (const GoImportDecl& d : old.imports) old_skip.emplace_back(d.begin, d.end);
    std::vector<std::pair<std::size_t, std::size_t>> now_skip;
    for (const GoImportDecl& d : now.imports) now_skip.emplace_back(d.begin, d.end);
    std::optional<bool> dot_unused;
    const auto unused_dot_import = [&] {
        if (!dot_unused) dot_unused = go_may_use_dot_import(old, old_skip) && !go_may_use_dot_import(now, now_skip);
        return *dot_unused;
    };
    std::vector<Edit> edits;
    for (const GoImportDecl& d : now.imports) {
        for (const GoSpec& spec : d.specs) {
            if (spec.name == ".") {
                if (!unused_dot_import()) continue;
            } else {
                const std::string name = go_binding_name(spec);
                if (name.empty() || name == "_") continue;
                if (!go_uses(before, name, old_skip) || go_uses(after, name, now_skip)) continue;
            }
            if (!d.grouped) {
                edits.push_back({d.begin, d.end - d.begin, {}});
            } else if (spec.line_begin != npos) {
                edits.push_back({spec.line_begin, spec.line_end - spec.line_begin, {}});
            }
        }
    }
    return edits.empty() ? after : apply_edits(now.text, std::move(edits));
}

// The code without its blank edges; inside a suite's body the indentation
// of its first line is kept.
std::string_view trimmed_code(std::string_view code, bool nested) {
    return nested ? common::trim_blank_lines(code) : common::trim(code);
}

std::string appended(std::string_view existing, std::string_view code, bool nested = false) {
    std::string out(common::trim_end(existing));
    if (!out.empty() || !nested) out += "\n\n";
    out += trimmed_code(code, nested);
    out += '\n';
    return out;
}

// The plan's `from __future__` lines, where the file's go: after its own,
// or before its first statement.
void future_edit(const FileView& file, const Plan& plan, std::vector<Edit>& edits) {
    if (plan.future.empty()) return;
    edits.push_back({file.last_future_end != npos ? file.last_future_end : file.first_statement, 0, plan.future});
}

// The edits that make the plan's type-only imports value imports: the
// `type` goes, and the other items of an `import type { … }` are each
// marked `type` instead.
void to_value_edits(const FileView& file, const Plan& plan, std::vector<Edit>& edits) {
    std::vector<std::size_t> done;
    for (const auto& upgrade : plan.to_values) {
        const std::size_t index = upgrade.second;
        if (std::find(done.begin(), done.end(), index) != done.end()) continue;
        done.push_back(index);
        const TypeOnlyImport& import = file.type_only[index];
        edits.push_back({import.type_begin, import.type_end - import.type_begin, {}});
        for (const auto& item : import.items) {
            const bool to_value = std::any_of(plan.to_values.begin(), plan.to_values.end(), [&](const auto& v) {
                return v.first == item.first && v.second == index;
            });
            if (!to_value) edits.push_back({item.second, 0, "type "});
        }
    }
}

// Javascript ends no statement at a line break before "(", "[", a template,
// "+", "-", "/" or "<": a statement that begins with one, below a statement
// written without its semicolon, continues it (a call of what the line
// above gives, a tagged template), and the user's code changes or the whole
// file stops loading.
bool continues_statement(const Token& first) {
    return first.kind == Token::Kind::String
               ? first.text.starts_with('`')
               : first.kind == Token::Kind::Mark && std::string_view("([+-/<").find(first.text.front()) != npos;
}

// Script code set apart from the file's statements around it: a ";" in
// front when it begins as above, and one at its end when `followed` does.
std::string script_code_set_apart(std::string insert, bool followed) {
    const std::vector<Token> t = tokenize(insert, Syntax::Script);
    if (t.empty()) return insert;
    if (followed && !t.back().is(";")) insert.insert(t.back().at + t.back().text.size(), ";");
    if (continues_statement(t.front())) insert.insert(t.front().at, ";");
    return insert;
}

// Both writes: replace when the file holds a test of the code's, else
// append (or leave the caller to, `append` false).
common::Expected<std::optional<std::string>, std::string> merge(std::string_view existing, std::string_view code,
                                                                std::string_view language, std::string_view file_name,
                                                                bool append, bool nested = false) {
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
    if (syntax == Syntax::Script) {
        // In place of a test, the code is followed by what came after it.
        bool followed = false;
        if (!replaced.empty()) {
            const auto outside = [&](const Token& k) {
                return std::none_of(replaced.begin(), replaced.end(),
                                    [&](const SourceTest* t) { return k.at >= t->begin && k.at < t->end; });
            };
            for (const Token& k : tokenize(existing, syntax)) {
                if (k.at < replaced.front()->end || !outside(k)) continue;
                followed = continues_statement(k);
                break;
            }
        }
        plan.value().insert = script_code_set_apart(std::move(plan.value().insert), followed);
    }
    std::vector<Edit> edits;
    if (syntax == Syntax::Go) go_import_edits(file, plan.value(), edits);
    future_edit(file, plan.value(), edits);
    to_value_edits(file, plan.value(), edits);
    if (replaced.empty()) {
        std::string text = apply_edits(existing, std::move(edits));
        if (common::trim(plan.value().insert).empty()) return std::optional<std::string>(std::move(text));
        return std::optional<std::string>(appended(text, plan.value().insert, nested));
    }
    for (const SourceTest* t : replaced) {
        std::string text;
        std::size_t begin = t->begin;
        if (t == replaced.front()) {
            text = std::string(trimmed_code(plan.value().insert, nested));
            text += '\n';
        } else {
            // The blank lines after the replaced test before it go too: the
            // code in its place brings its own gaps.
            for (const SourceTest* u : replaced) {
                if (u->end <= t->begin && common::trim(existing.substr(u->end, t->begin - u->end)).empty()) {
                    begin = u->end;
                }
            }
        }
        edits.push_back({begin, t->end - begin, std::move(text)});
    }
    std::string text = apply_edits(existing, std::move(edits));
    if (syntax == Syntax::Go) text = without_unused_go_imports(existing, std::move(text), language);
    return std::optional<std::string>(std::move(text));
}

// A write of one block (a jest suite, a python class) with nothing but
// imports above it, and the file's block of the same name it goes into.
template <class Block>
struct BlockWrite {
    Block added;
    Block held;
    std::string imports;  // the code's statements above its block
    FileView file;
};

// None when the code or the file is not of that shape. `block_of` reads a
// statement as a block, `same` tells the file's block from the others.
template <class Block, class BlockOf, class Same>
std::optional<BlockWrite<Block>> block_write(std::string_view existing, std::string_view code,
                                             std::string_view language, Syntax syntax, BlockOf block_of, Same same) {
    FileView cv = file_view(code, syntax);
    if (view_file(cv, language)) return std::nullopt;
    std::optional<Block> added;
    std::string imports;
    for (const Statement& s : cv.statements) {
        if (auto block = block_of(code, s)) {
            if (added) return std::nullopt;
            added = std::move(block);
            continue;
        }
        const std::string_view stmt = statement_code(code, s);
        if (added || s.test) return std::nullopt;
        const Classified::Kind kind = classify(stmt, syntax).kind;
        if (!stmt.empty() && kind != Classified::Kind::Import && kind != Classified::Kind::Future) return std::nullopt;
        imports += code.substr(s.begin, s.end - s.begin);
    }
    if (!added) return std::nullopt;
    FileView file = file_view(existing, syntax);
    if (view_file(file, language)) return std::nullopt;
    for (const Statement& s : file.statements) {
        if (auto held = block_of(existing, s); held && same(*held, *added)) {
            return BlockWrite<Block>{std::move(*added), std::move(*held), std::move(imports), std::move(file)};
        }
    }
    return std::nullopt;
}

// The file with its block's body replaced by `body`, and the code's
// imports, without what the file binds already, above the block with `gap`
// after them (`from __future__` ones at the top, as a file's).
template <class Block>
common::Expected<std::string, std::string> with_block_body(std::string_view existing, BlockWrite<Block>& write,
                                                           std::string body, std::string_view language,
                                                           std::string_view file_name, std::string_view gap) {
    auto plan = plan_code(write.imports, language, write.file, file_name);
    if (!plan.has_value()) return common::Unexpected(std::move(plan.error()));
    std::vector<Edit> edits;
    future_edit(write.file, plan.value(), edits);
    to_value_edits(write.file, plan.value(), edits);
    if (const std::string_view fresh = common::trim(plan.value().insert); !fresh.empty()) {
        edits.push_back({write.held.begin, 0, std::string(fresh) + std::string(gap)});
    }
    edits.push_back({write.held.body_begin, write.held.body_end - write.held.body_begin, std::move(body)});
    return apply_edits(existing, std::move(edits));
}

// A top-level `describe('title', () => {` … `});` statement: its title and
// the lines of its body.
struct Suite {
    std::string title;
    std::size_t begin = 0;       // the statement
    std::size_t body_begin = 0;  // after its first line
    std::size_t body_end = 0;    // the start of its last line
};

std::optional<Suite> suite_of(std::string_view text, const Statement& s) {
    if (s.test) return std::nullopt;
    const std::string_view code = statement_code(text, s);
    const std::size_t first_end = code.find('\n');
    const std::vector<Token> t = tokenize(code.substr(0, first_end), Syntax::Script);
    if (t.size() < 4 || !t[0].is("describe") || !t[1].is("(") || t[2].kind != Token::Kind::String || !t[3].is(",")) {
        return std::nullopt;
    }
    // Read as tokens, so that a comment may follow the first line's brace or
    // the last line's `});`.
    const std::size_t last_begin = code.rfind('\n');
    if (first_end == npos || !t.back().is("{")) return std::nullopt;
    const std::vector<Token> last = tokenize(code.substr(last_begin + 1), Syntax::Script);
    if (last.size() < 2 || last.size() > 3 || !last[0].is("}") || !last[1].is(")") ||
        (last.size() == 3 && !last[2].is(";"))) {
        return std::nullopt;
    }
    return Suite{std::string(t[2].value()), s.begin, s.code_begin + first_end + 1, s.code_begin + last_begin + 1};
}

// Tests written as one suite that the file has already, by its title, go
// into that suite: a second `describe` of the same title would keep the old
// version of a rewritten test running beside the new one. None when the
// code or the file is not of that shape.
std::optional<common::Expected<std::string, std::string>> merge_into_suite(std::string_view existing,
                                                                           std::string_view code,
                                                                           std::string_view language,
                                                                           std::string_view file_name) {
    using Result = common::Expected<std::string, std::string>;
    auto write = block_write<Suite>(existing, code, language, Syntax::Script, suite_of,
                                    [](const Suite& a, const Suite& b) { return a.title == b.title; });
    if (!write) return std::nullopt;
    const Suite& added = write->added;
    const Suite& held = write->held;

    const std::string_view body = existing.substr(held.body_begin, held.body_end - held.body_begin);
    auto inner =
        merge(body, code.substr(added.body_begin, added.body_end - added.body_begin), language, file_name, true, true);
    if (!inner.has_value()) return Result(common::Unexpected(std::move(inner.error())));
    return with_block_body(existing, *write, std::move(*inner.value()), language, file_name, "\n\n");
}

// A top-level `class Name:` statement of python: what tells it from other
// classes, and its body's lines with the indentation they share.
struct PythonClass {
    std::string key;             // of its header line (class_key)
    std::size_t begin = 0;       // the statement
    std::size_t body_begin = 0;  // after its first line
    std::size_t body_end = 0;    // after its last line break
    std::string_view indent;     // of every line of the body that is not empty
};

// What tells one class header from another: its tokens, without comments
// and spacing; `()` and `(object)` are no base at all.
std::string class_key(const std::vector<Token>& t) {
    std::string key;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 2 && t[i].is("(") && i + 1 < t.size()) {
            if (t[i + 1].is(")")) {
                ++i;
                continue;
            }
            if (i + 2 < t.size() && t[i + 1].is("object") && t[i + 2].is(")")) {
                i += 2;
                continue;
            }
        }
        key += t[i].text;
        key += ' ';
    }
    return key;
}

std::optional<PythonClass> python_class_of(std::string_view text, const Statement& s) {
    if (s.test) return std::nullopt;
    const std::string_view code = statement_code(text, s);
    const std::size_t first_end = code.find('\n');
    if (first_end == npos) return std::nullopt;
    const std::string_view header = common::trim_end(code.substr(0, first_end));
    const std::vector<Token> t = tokenize(header, Syntax::Python);
    if (t.size() < 3 || !t[0].is("class") || t[1].kind != Token::Kind::Word || !t.back().is(":")) return std::nullopt;
    PythonClass c{class_key(t), s.begin, s.code_begin + first_end + 1, s.end, {}};
    // Every line of the body is indented alike, or is empty: a line in a
    // string that is not could not be written back as it was.
    for (std::size_t at = c.body_begin; at < c.body_end;) {
        std::size_t end = text.find('\n', at);
        end = end == npos || end > c.body_end ? c.body_end : end;
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (c.indent.empty()) c.indent = line.substr(0, line.find_first_not_of(" \t"));
        if (c.indent.empty() || !line.starts_with(c.indent) || common::trim(line).empty()) return std::nullopt;
    }
    if (c.indent.empty()) return std::nullopt;
    return c;
}

// `text` without `indent` at the start of each line that has it.
std::string dedented(std::string_view text, std::string_view indent) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        std::string_view line = text.substr(at, end - at);
        at = end;
        if (line.starts_with(indent)) line.remove_prefix(indent.size());
        out += line;
    }
    return out;
}

// `text` with `indent` before each line that is not empty.
std::string indented(std::string_view text, std::string_view indent) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string_view line = text.substr(at, end - at);
        at = end;
        if (line != "\n") out += indent;
        out += line;
    }
    return out;
}

// Python tests written as methods of a class the file has already, under the
// same header, go into that class: a second `class` of the name would be a
// rebinding. Its methods are merged as a file's functions are. None when the
// code or the file is not of that shape.
std::optional<common::Expected<std::string, std::string>> merge_into_class(std::string_view existing,
                                                                           std::string_view code,
                                                                           std::string_view file_name) {
    using Result = common::Expected<std::string, std::string>;
    constexpr std::string_view language = "python";
    auto write = block_write<PythonClass>(existing, code, language, Syntax::Python, python_class_of,
                                          [](const PythonClass& a, const PythonClass& b) { return a.key == b.key; });
    if (!write) return std::nullopt;
    const PythonClass& added = write->added;
    const PythonClass& held = write->held;

    const std::string body = dedented(existing.substr(held.body_begin, held.body_end - held.body_begin), held.indent);
    const std::string added_body =
        dedented(code.substr(added.body_begin, added.body_end - added.body_begin), added.indent);
    auto inner = merge(std::string_view(body), std::string_view(added_body), language, file_name, true);
    if (!inner.has_value()) return Result(common::Unexpected(std::move(inner.error())));
    std::string merged_body = indented(*inner.value(), held.indent);
    if (!merged_body.ends_with('\n')) merged_body += '\n';
    return with_block_body(existing, *write, std::move(merged_body), language, file_name, "\n\n\n");
}

// The blocks of a text (python classes, jest suites), nested ones too, and
// the tests at every level, with their offsets in the text.
struct HeldBlock {
    std::string key;     // a class's header (class_key), a suite's title
    std::size_t parent;  // index of the enclosing block, or npos
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t body_begin = 0;
    std::size_t body_end = 0;
};

struct HeldTest {
    std::string name;
    std::size_t block;  // the innermost enclosing block, or npos
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string lines;  // its code, each line trimmed: the same test written at another indentation is equal
};

std::string trimmed_lines(std::string_view code) {
    std::string out;
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t nl = std::min(code.find('\n', at), code.size());
        out += common::trim(code.substr(at, nl - at));
        out += '\n';
        at = nl + 1;
    }
    return out;
}

struct HeldVersions {
    std::vector<HeldBlock> blocks;  // each after the one enclosing it
    std::vector<HeldTest> tests;
    // The blocks from the outermost to the one at `block` (npos: none).
    [[nodiscard]] std::vector<std::string_view> path(std::size_t block) const {
        std::vector<std::string_view> out;
        for (; block != npos; block = blocks[block].parent) out.insert(out.begin(), blocks[block].key);
        return out;
    }
};

// Reads `plain`, a region of the text with the indentation its lines share
// taken off; `lines[k]` is the text offset of its line k, and one more entry
// the offset of its end. Blocks nested deeper than a few levels are left
// unread.
void read_versions(std::string_view plain, const std::vector<std::size_t>& lines, std::size_t parent, int depth,
                   Syntax syntax, std::string_view language, HeldVersions& out) {
    FileView v = file_view(plain, syntax);
    if (view_file(v, language)) return;
    std::vector<std::size_t> starts{0};
    for (std::size_t at = 0; (at = plain.find('\n', at)) != npos; ++at) starts.push_back(at + 1);
    // Every offset below is a line start, or the end of `plain`.
    const auto at = [&](std::size_t offset) {
        if (offset >= plain.size()) return lines.back();
        const auto line = std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin();
        return lines[std::min(static_cast<std::size_t>(line), lines.size() - 1)];
    };
    for (const SourceTest& t : v.tests.tests) {
        out.tests.push_back({t.name, parent, at(t.begin), at(t.end),
                             trimmed_lines(plain.substr(t.code_begin, t.code_end - t.code_begin))});
    }
    if (depth >= 8) return;
    for (const Statement& s : v.statements) {
        HeldBlock b{{}, parent};
        std::string_view indent;
        std::size_t body_begin = 0;
        std::size_t body_end = 0;
        if (syntax == Syntax::Python) {
            const auto c = python_class_of(plain, s);
            if (!c) continue;
            b.key = c->key;
            indent = c->indent;
            body_begin = c->body_begin;
            body_end = c->body_end;
        } else {
            const auto suite = suite_of(plain, s);
            if (!suite) continue;
            b.key = suite->title;
            body_begin = suite->body_begin;
            body_end = suite->body_end;
        }
        b.begin = at(s.begin);
        b.end = at(s.end);
        b.body_begin = at(body_begin);
        b.body_end = at(body_end);
        out.blocks.push_back(std::move(b));
        // The body's lines are the region's, from the body's first line on.
        std::vector<std::size_t> inner;
        for (auto k = std::lower_bound(starts.begin(), starts.end(), body_begin); k != starts.end() && *k < body_end;
             ++k) {
            inner.push_back(at(*k));
        }
        inner.push_back(at(body_end));
        read_versions(dedented(plain.substr(body_begin, body_end - body_begin), indent), inner, out.blocks.size() - 1,
                      depth + 1, syntax, language, out);
    }
}

HeldVersions held_versions(std::string_view text, Syntax syntax, std::string_view language) {
    std::vector<std::size_t> lines{0};
    for (std::size_t at = 0; (at = text.find('\n', at)) != npos; ++at) {
        if (at + 1 < text.size()) lines.push_back(at + 1);
    }
    lines.push_back(text.size());
    HeldVersions out;
    read_versions(text, lines, npos, 0, syntax, language, out);
    return out;
}

// `existing` without the versions of the code's tests that its merge would
// not replace: one the file holds in another place than the code writes it
// (at top level, in a block of another name, in a nested block), and another
// version in a nested block even in the same place, which the merge does not
// reach.
// Both versions would run, and the clause would read the older one's
// failure. A block left with no code goes too, and then the block around it
// when that is left with none.
std::string without_other_versions(std::string_view existing, std::string_view code, std::string_view language,
                                   Syntax syntax) {
    const HeldVersions written = held_versions(code, syntax, language);
    if (written.tests.empty()) return std::string(existing);
    const HeldVersions held = held_versions(existing, syntax, language);
    // A removal takes the blank lines after it, so that the gap stays as wide as the file had it; the
    // last of its block or file, which has none, takes those above it instead.
    std::vector<std::pair<std::size_t, std::size_t>> removed;
    const auto remove = [&](std::size_t begin, std::size_t end, std::size_t within_block) {
        // The body of the block around the removal, or the whole file.
        const std::size_t lower = within_block == npos ? 0 : held.blocks[within_block].body_begin;
        const std::size_t limit = within_block == npos ? existing.size() : held.blocks[within_block].body_end;
        for (std::size_t at = end; at < limit;) {
            const std::size_t nl = existing.find('\n', at);
            if (nl == npos || nl >= limit || !common::trim(existing.substr(at, nl - at)).empty()) break;
            end = at = nl + 1;
        }
        if (end >= limit || common::trim(existing.substr(end, limit - end)).empty()) {
            while (begin > lower && begin >= 2) {
                const std::size_t nl = existing.rfind('\n', begin - 2);
                const std::size_t line = nl == npos ? 0 : nl + 1;
                if (line < lower || !common::trim(existing.substr(line, begin - line)).empty()) break;
                begin = line;
            }
        }
        removed.emplace_back(begin, end);
    };
    for (const HeldTest& t : held.tests) {
        const auto w = std::find_if(written.tests.begin(), written.tests.end(),
                                    [&](const HeldTest& x) { return x.name == t.name; });
        if (w == written.tests.end()) continue;
        const std::vector<std::string_view> place = held.path(t.block);
        if (place == written.path(w->block) && (place.size() <= 1 || t.lines == w->lines)) {
            continue;  // the merge replaces it, or it is the same test where the code has it
        }
        remove(t.begin, t.end, t.block);
    }
    if (removed.empty()) return std::string(existing);
    const std::string_view comment = syntax == Syntax::Python ? "#" : "//";
    // Innermost blocks first: a block emptied may empty the one around it.
    for (std::size_t k = held.blocks.size(); k-- > 0;) {
        const HeldBlock& b = held.blocks[k];
        std::vector<std::pair<std::size_t, std::size_t>> inside;
        for (const auto& r : removed) {
            if (r.first >= b.body_begin && r.second <= b.body_end) inside.push_back(r);
        }
        if (inside.empty()) continue;
        std::sort(inside.begin(), inside.end());
        const auto code_in = [&](std::size_t a, std::size_t z) {
            for (std::size_t at = a; at < z;) {
                const std::size_t nl = std::min(existing.find('\n', at), z);
                const std::string_view line = common::trim(existing.substr(at, nl - at));
                if (!line.empty() && !line.starts_with(comment)) return true;
                at = nl + 1;
            }
            return false;
        };
        bool code_left = false;
        std::size_t from = b.body_begin;
        for (const auto& [a, z] : inside) {
            if (a > from && code_in(from, a)) code_left = true;
            from = std::max(from, z);
        }
        if (from < b.body_end && code_in(from, b.body_end)) code_left = true;
        if (!code_left) remove(b.begin, b.end, b.parent);
    }
    // What one removal holds goes with it.
    std::sort(removed.begin(), removed.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (a.first == b.first && a.second > b.second);
    });
    std::vector<Edit> edits;
    std::size_t covered = 0;
    for (const auto& [a, z] : removed) {
        if (!edits.empty() && z <= covered) continue;
        edits.push_back({a, z - a, {}});
        covered = z;
    }
    return apply_edits(existing, std::move(edits));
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

namespace {

common::Expected<std::string, std::string> merged_text(std::string_view existing, std::string_view code,
                                                       std::string_view language, std::string_view file_name) {
    const Syntax syntax = syntax_of(language);
    std::string cleaned;
    if (syntax == Syntax::Script || syntax == Syntax::Python) {
        cleaned = without_other_versions(existing, code, language, syntax);
        existing = cleaned;
    }
    if (syntax == Syntax::Script) {
        if (auto suite = merge_into_suite(existing, code, language, file_name)) return std::move(*suite);
    }
    if (syntax == Syntax::Python) {
        if (auto in_class = merge_into_class(existing, code, file_name)) return std::move(*in_class);
    }
    auto merged = merge(existing, code, language, file_name, true);
    if (!merged.has_value()) return common::Unexpected(std::move(merged.error()));
    return std::move(*merged.value());
}

}  // namespace

common::Expected<std::string, std::string> merge_tests(std::string_view existing, std::string_view code,
                                                       std::string_view language, std::string_view file_name) {
    const Syntax syntax = syntax_of(language);
    if (syntax == Syntax::None || syntax == Syntax::Rust) return appended(existing, code);
    auto merged = merged_text(existing, code, language, file_name);
    if (!merged.has_value() || language != "javascript") return merged;
    if (auto fault = module_mix_fault(existing, merged.value())) return common::Unexpected(std::move(*fault));
    return merged;
}

}  // namespace quarn::run
