/*
 * Classifies javascript and typescript statements: import declarations, `import X = require(...)`,
 * const, let or var bindings of a require, other declarators, and function, class, enum, interface
 * and type declarations. Imports get identities of the form "import|module|member", with the
 * module normalized by script_module, so the same import written in another way matches. For brace
 * lists whose items can be kept or dropped one by one, the statement's text before and after its
 * items is kept as head and tail, and each binding keeps its item's span. brace_items and
 * pattern_names advance a token index passed by reference, leaving it past what they read.
 */
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.hpp"
#include "run/preamble/statements.hpp"

namespace quarn::run::preamble {

using namespace detail;

namespace {

// The items of a brace list from tokens[i] == "{": each item's first word,
// the word after `as` (or `:`) when there is one, and its text span. False
// for anything it cannot follow.
struct Item {
    // The name as the module exports it; local is the name bound here.
    std::string imported;
    std::string local;
    std::size_t begin = 0;  // its `type` when it has one: a rebuilt list keeps it
    // The end of the item, a rename included.
    std::size_t end = 0;
    std::size_t type_end = npos;  // after its `type` and the blanks that follow
};
// rename is "as" for an import's list and ":" for a destructuring. `{ a, b as c, type T }` gives
// a, c (from b) and T, with T's type_end set. `{}` and a trailing comma are accepted. On success,
// i stands past the "}".
bool brace_items(const std::vector<Token>& t, std::size_t& i, std::string_view rename, std::vector<Item>& items) {
    if (i >= t.size() || !t[i].is("{")) return false;
    ++i;
    while (i < t.size() && !t[i].is("}")) {
        Item item;
        item.begin = t[i].at;
        // `type` is taken as a modifier only when a word follows it, so `{ type }` imports a name
        // called type.
        if (t[i].is("type") && i + 1 < t.size() && t[i + 1].kind == Token::Kind::Word) {  // `type X`
            ++i;
            item.type_end = t[i].at;
        }
        if (t[i].kind != Token::Kind::Word) return false;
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
    // A list that is never closed is refused.
    if (i >= t.size()) return false;
    ++i;
    return true;
}

// A module as its resolution sees it: `node:fs` is `fs`, and a relative
// `./ops.ts` or `./ops.js` is `./ops` (typescript resolves all three to the
// same file).
std::string script_module(std::string_view spec) {
    // `node:fs` becomes fs. The first extension in kScriptExtensions that a relative path ends
    // with is cut once, unless "/" stands just before it. A bare module such as lodash.js keeps
    // its extension.
    std::string m(spec);
    if (m.starts_with("node:")) m.erase(0, 5);
    if (m.starts_with("./") || m.starts_with("../")) {
        for (const std::string_view ext : kScriptExtensions) {
            if (m.ends_with(ext) && m.size() > ext.size() && m[m.size() - ext.size() - 1] != '/') {
                m.resize(m.size() - ext.size());
                break;
            }
        }
    }
    return m;
}

std::string script_identity(std::string_view module, std::string_view member) {
    // default maps to "*", so `import fs from 'fs'` and `const fs = require('fs')` both give
    // "import|fs|*".
    return "import|" + script_module(module) + "|" + std::string(member == "default" ? "*" : member);
}

// The names a binding pattern binds (`a`, `{ a, b: c, ...d }`, `[a, , b]`),
// from t[i] on; false when it is not one.
bool pattern_names(const std::vector<Token>& t, std::size_t& i, std::vector<std::string>& names) {
    // `{ a, b: c, ...d }` gives a, c and d; `[a, , b]` gives a and b, as holes are only commas; `{
    // a: { b } }` gives b by recursion.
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
        // A rest element's "..." comes as three "." tokens.
        if (t[i].is(".") && i + 2 < t.size() && t[i + 1].is(".") && t[i + 2].is(".")) i += 3;
        if (object && i + 1 < t.size() && t[i].kind == Token::Kind::Word && t[i + 1].is(":")) i += 2;
        if (!pattern_names(t, i, names)) return false;
        // The default is skipped up to a "," or the close at depth 0, so `{ a = f(1, 2) }` binds a
        // only.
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

}  // namespace

// Javascript and typescript: imports, requires and declarations.
Classified classify_script(std::string_view code) {
    // A statement that yields no bindings keeps the kind Classified starts with.
    const std::vector<Token> t = tokenize(code, Syntax::Script);
    Classified c;
    std::size_t i = 0;
    while (i < t.size() && (t[i].is("export") || t[i].is("declare"))) ++i;
    if (i >= t.size()) return c;
    const auto word = [&](std::size_t k) { return k < t.size() && t[k].kind == Token::Kind::Word; };
    const std::string own = statement_identity(code);

    // An import behind export or declare falls through every case below and is classified as
    // nothing.
    if (t[i].is("import") && i == 0) {
        std::size_t k = i + 1;
        // `import 'm'` binds nothing.
        if (k >= t.size() || t[k].kind == Token::Kind::String) return c;  // for its effect only
        // The span of `type ` is kept for rebuilding. The check for `from` leaves `import type
        // from 'm'`, where type is the default import's name, alone.
        if (t[k].is("type") && k + 1 < t.size() && (word(k + 1) || t[k + 1].is("{") || t[k + 1].is("*")) &&
            !t[k + 1].is("from")) {
            c.type_begin = t[k].at;
            c.type_end = t[k + 1].at;
            ++k;
        }
        // import X = require('m')
        if (word(k) && k + 5 < t.size() && t[k + 1].is("=") && t[k + 2].is("require") && t[k + 3].is("(") &&
            t[k + 4].kind == Token::Kind::String) {
            c.kind = Classified::Kind::Import;
            c.bindings.push_back({std::string(t[k].text), script_identity(t[k + 4].value(), "*"), 0, 0, false});
            return c;
        }
        // The head is the code before the first item, such as "import " or "import type ".
        const std::size_t items_begin = t[k].at;
        std::size_t items_end = 0;
        std::vector<Binding> bindings;
        // The identity "default" is replaced with the full identity once the module is known.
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
            for (Item& item : items) {
                bindings.push_back({item.local, item.imported, item.begin, item.end, true});
                if (item.type_end != npos) {
                    bindings.back().type_begin = item.begin;
                    bindings.back().type_end = item.type_end;
                }
            }
            // brace_items left k past the "}", so the items end just after t[k - 1].
            items_end = t[k - 1].at + 1;
        }
        if (bindings.empty() || k + 1 >= t.size() || !t[k].is("from") || t[k + 1].kind != Token::Kind::String) return c;
        const std::string_view module = t[k + 1].value();
        const std::size_t after = k + 2 < t.size() && t[k + 2].is(";") ? k + 3 : k + 2;
        // Anything after `from 'm'` and its ";" leaves the statement unclassified.
        if (after != t.size()) return c;
        c.kind = Classified::Kind::Import;
        for (Binding& b : bindings) b.identity = script_identity(module, b.identity);
        c.bindings = std::move(bindings);
        // `import a, { b } from './m.js';` gives head "import " and tail " from './m.js';", with a
        // as "import|./m|*" and b as "import|./m|b".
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
            // Only an exact `= require('string')` qualifies; a trailing `.x` names the member
            // taken.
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
                // Anything else after the require, such as a call `require('m')(opts)`, makes it a
                // plain declaration below.
                if (q == t.size()) {
                    c.kind = Classified::Kind::Import;
                    if (single) {
                        c.bindings.push_back({*single, script_identity(module, member), 0, 0, false});
                    } else {
                        for (const Item& item : items) {
                            // Under a member, `const { a } = require('m').x` has no module-member
                            // identity, so each item is made unique to this statement.
                            const std::string identity = member == "*" ? script_identity(module, item.imported)
                                                                       : statement_identity(code) + "|" + item.imported;
                            c.bindings.push_back({item.local, identity, item.begin, item.end, false});
                        }
                        // Only a list destructured from the whole module is rebuildable: `const {
                        // a, b: c } = require('fs');` gives head "const " and tail " =
                        // require('fs');", the first "}" ending the items.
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
    // Modifiers are passed over, then the keyword and a generator's "*": `async function* gen()`
    // gives gen. `type` counts only with a word and at least one more token after it.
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

}  // namespace quarn::run::preamble
