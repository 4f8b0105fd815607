#include "gen/rust_merge.hpp"

#include <cctype>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/unicode.hpp"
#include "gen/rust_uses.hpp"
#include "run/source_scanner.hpp"

namespace quarn::gen {
namespace {

// The names of the `fn`s after the code's #[test] lines, in order.
std::vector<std::string> test_function_names(std::string_view code) {
    std::vector<std::string> names;
    bool seen_test = false;
    while (true) {
        const std::size_t nl = code.find('\n');
        std::string_view line = code.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = common::trim_start(line);
        if (line.starts_with("#[test]")) {
            seen_test = true;
        } else if (seen_test && line.starts_with("fn ")) {
            std::string_view rest = line.substr(3);
            rest = rest.substr(0, rest.find_first_of("<("));
            names.emplace_back(common::trim(rest));
            seen_test = false;
        }
        if (nl == std::string_view::npos) return names;
        code.remove_prefix(nl + 1);
    }
}

// Rust identifiers may hold letters beyond ASCII: every byte of their UTF-8
// is part of the word.
bool word_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Takes `word` off the front of `line`, with the blanks after it, when the
// line starts with it as a whole word.
bool take_word(std::string_view& line, std::string_view word) {
    if (!line.starts_with(word) || (line.size() > word.size() && word_byte(line[word.size()]))) return false;
    line = common::trim_start(line.substr(word.size()));
    return true;
}

// Takes an item's visibility and qualifiers ("pub(crate)", "async",
// "unsafe", the "const" of "const fn") off the front of `line`.
void skip_item_qualifiers(std::string_view& line) {
    if (take_word(line, "pub") && line.starts_with("(")) line = common::trim_start(line.substr(line.find(')') + 1));
    while (take_word(line, "async") || take_word(line, "unsafe") ||
           (line.starts_with("const fn") && take_word(line, "const"))) {
    }
}

// Whether a trimmed line closes an attribute that opened lines above.
bool closes_attribute(std::string_view line) { return line.ends_with("]") && !line.starts_with("#["); }

// Where the replaced region begins: the start of the line at `m`, moved up
// over its attributes (of one line or several) and doc comments, with the
// blank lines between them, and over the comment lines right above them:
// the code brings its own, and a second copy would stay with each rewrite.
// Blank lines above all that stay.
std::size_t region_start(std::string_view text, std::size_t m) {
    const auto line_begin = [&](std::size_t at) {
        const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        return nl == std::string_view::npos ? 0 : nl + 1;
    };
    const auto trimmed_line = [&](std::size_t begin, std::size_t end) {
        return common::trim(text.substr(begin, end - begin));
    };
    std::size_t start = line_begin(m);
    std::size_t at = start;  // the start of the line below the next one looked at
    while (at > 0) {
        const std::size_t begin = line_begin(at - 1);
        const std::string_view line = trimmed_line(begin, at - 1);
        if (line.empty()) {
            at = begin;
            continue;
        }
        if (line.starts_with("#[") || line.starts_with("///") ||
            (line.starts_with("//") && !line.starts_with("//!") && at == start)) {
            start = at = begin;
            continue;
        }
        if (const std::optional<std::size_t> doc = run::rust_block_doc_above(text, at)) {
            start = at = *doc;
            continue;
        }
        if (!closes_attribute(line)) break;
        // An attribute over several lines: up to the line that opens it.
        long open = 0;
        std::size_t top = at;
        bool found = false;
        for (int lines = 0; top > 0 && lines < 64; ++lines) {
            const std::size_t b = line_begin(top - 1);
            const std::string_view l = trimmed_line(b, top - 1);
            open += std::count(l.begin(), l.end(), '[') - std::count(l.begin(), l.end(), ']');
            top = b;
            if (open >= 0 && l.starts_with("#[")) {
                found = open == 0;
                break;
            }
        }
        if (!found) break;
        start = at = top;
    }
    return start;
}

// Just after the brace that closes the function, and its line break; `code`
// is the text with its literals and comments blanked (rust_code_only).
std::optional<std::size_t> region_end(std::string_view code, std::size_t m) {
    long depth = 0;
    bool opened = false;
    for (std::size_t i = m; i < code.size(); ++i) {
        if (code[i] == '{') {
            ++depth;
            opened = true;
        } else if (code[i] == '}') {
            --depth;
            if (depth == 0 && opened) {
                std::size_t end = i + 1;
                if (end < code.size() && code[end] == '\n') ++end;
                return end;
            }
        }
    }
    return std::nullopt;
}

// Whether any line of `text`, without its line break, satisfies `held`.
template <class Held>
bool any_line(std::string_view text, Held held) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (held(text.substr(0, nl))) return true;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return false;
}

// Whether `line` (trimmed) stands in `text` as a whole line, trimmed.
bool holds_line(std::string_view text, std::string_view line) {
    return any_line(text, [&](std::string_view held) { return common::trim(held) == line; });
}

// Whether `line` (trimmed) stands in `text` as a whole line indented by `indent`.
bool holds_line_at(std::string_view text, std::string_view line, std::string_view indent) {
    return any_line(text, [&](std::string_view held) {
        held = common::trim_end(held);
        return held.starts_with(indent) && held.substr(indent.size()) == line;
    });
}

// Whether the lines of `block` (each ending in a line break) stand in `text`.
bool holds_block(std::string_view text, std::string_view block) {
    for (std::size_t at = 0; (at = text.find(block.substr(0, block.size() - 1), at)) != std::string_view::npos; ++at) {
        const std::size_t after = at + block.size() - 1;
        if ((at == 0 || text[at - 1] == '\n') && (after == text.size() || text[after] == '\n')) return true;
    }
    return false;
}

bool balanced(std::string_view text) {
    const std::string block = run::rust_code_only(text);
    return std::count(block.begin(), block.end(), '{') == std::count(block.begin(), block.end(), '}') &&
           std::count(block.begin(), block.end(), '(') == std::count(block.begin(), block.end(), ')');
}

bool is_inner_attribute(std::string_view line) { return line.starts_with("#!["); }

// What the file's own `use` declarations bind: those that start a line of
// their own, not indented (one inside a function or module binds there).
struct FileUses {
    std::map<std::string, std::string, std::less<>> named;  // name -> path
    std::set<std::string, std::less<>> unnamed;             // globs and `as _`, as items
};

// Whether `line` starts a `use` declaration at the level whose lines are
// indented by `indent`.
bool starts_use_at(std::string_view line, std::string_view indent) {
    return line.starts_with(indent) && starts_rust_use(line.substr(indent.size()));
}

FileUses file_uses(std::string_view text, std::string_view indent) {
    FileUses uses;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (starts_use_at(text.substr(at, line_end - at), indent)) {
            if (const auto end = rust_use_end(text, at)) {
                if (const auto declaration = read_rust_use(text.substr(at, *end - at))) {
                    for (const RustUse& u : declaration->uses) {
                        if (u.name == "*" || u.name == "_") {
                            uses.unnamed.insert(u.item());
                        } else {
                            uses.named.emplace(u.name, u.path);
                        }
                    }
                    at = *end;
                    continue;
                }
            }
        }
        at = line_end;
    }
    return uses;
}

// The declaration at [begin, end) of the code without what the file binds
// already, the names it binds now added to `held`; empty when nothing is
// left. Throws when it binds a name the file binds to something else.
std::string rust_use_not_held(const RustUseDeclaration& declaration, std::string_view text, FileUses& held,
                              std::string_view indent, std::string_view file_name) {
    std::vector<const RustUse*> fresh;
    for (const RustUse& u : declaration.uses) {
        if (u.name == "*" || u.name == "_") {
            if (held.unnamed.insert(u.item()).second) fresh.push_back(&u);
            continue;
        }
        const auto [it, added] = held.named.emplace(u.name, u.path);
        if (added) {
            fresh.push_back(&u);
        } else if (it->second != u.path) {
            throw Error("'" + u.name + "' is already declared in " + std::string(file_name));
        }
    }
    if (fresh.size() == declaration.uses.size()) {
        std::string whole(text);
        if (whole.back() != '\n') whole += '\n';
        return whole;
    }
    std::string out;
    for (const RustUse* u : fresh) {
        out += indent;
        out += declaration.visibility + "use " + u->item() + ";\n";
    }
    return out;
}

// The names of the items (functions, types, constants, statics, traits,
// modules) that the lines of `text` indented by `indent` exactly declare.
std::set<std::string, std::less<>> declared_names(std::string_view text, std::string_view indent) {
    std::set<std::string, std::less<>> names;
    const std::string code = run::rust_code_only(text);
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t nl = std::min(code.find('\n', at), code.size());
        std::string_view line = std::string_view(code).substr(at, nl - at);
        at = nl + 1;
        if (!line.starts_with(indent) || line.substr(indent.size()).find_first_of(" \t") == 0) continue;
        line.remove_prefix(indent.size());
        const auto take = [&](std::string_view word) { return take_word(line, word); };
        skip_item_qualifiers(line);
        if (!(take("fn") || take("struct") || take("enum") || take("union") || take("trait") || take("type") ||
              take("const") || take("mod") || (take("static") && (take("mut"), true)))) {
            continue;
        }
        std::size_t end = 0;
        while (end < line.size() && word_byte(line[end])) ++end;
        if (end > 0 && line.substr(0, end) != "_") names.emplace(line.substr(0, end));
    }
    return names;
}

// Rust code without what the file already holds outside the code's tests:
// the names its `use` declarations bind, `extern crate` lines, inner
// attributes (put at the top by with_inner_attributes), and blocks of lines
// written verbatim before (helpers): rust refuses a name defined twice. A
// `use` that binds a name the file binds to something else is refused.
std::string rust_code_without_held(std::string_view existing, std::string_view code, std::string_view file_name,
                                   std::string_view indent = {}, std::optional<std::string_view> held_indent = {}) {
    // The file's lines at the level may be indented otherwise than the code's.
    const std::string_view level = held_indent.value_or(indent);
    const run::SourceTests tests = run::scan_source_tests(code, "rust");
    std::optional<FileUses> held;  // read when the code first has a `use`
    std::string out;
    std::size_t next = 0;
    std::string block;  // the lines since the last blank one outside a body, outside tests
    std::optional<std::set<std::string, std::less<>>> declared;  // read when the code first declares an item
    const auto flush = [&] {
        // The file's helper restated under another comment is held too.
        std::string_view bare = block;
        while (!bare.empty() && common::trim_start(bare).starts_with("//")) {
            const std::size_t nl = bare.find('\n');
            bare = nl == std::string_view::npos ? std::string_view() : bare.substr(nl + 1);
        }
        const bool held_block = !block.empty() && balanced(block) &&
                                (holds_block(existing, block) || (!bare.empty() && holds_block(existing, bare)));
        if (!block.empty() && !held_block) {
            // An item the file declares already, written otherwise: rust
            // refuses a name defined twice.
            for (const std::string& name : declared_names(block, indent)) {
                if (!declared) declared = declared_names(existing, level);
                if (declared->contains(name)) {
                    throw Error("'" + name + "' is already declared in " + std::string(file_name));
                }
            }
            out += block;
        }
        block.clear();
    };
    std::size_t at = 0;
    while (at < code.size()) {
        if (next < tests.tests.size() && tests.tests[next].begin <= at) {
            // The comment lines right above a test are its own, as its
            // older version's are: they go with it.
            std::size_t comments = block.size();
            while (comments > 0) {
                const std::size_t nl = comments >= 2 ? block.rfind('\n', comments - 2) : std::string::npos;
                const std::size_t line = nl == std::string::npos ? 0 : nl + 1;
                const std::string_view text = common::trim(std::string_view(block).substr(line, comments - line));
                if (!text.starts_with("//") || text.starts_with("//!")) break;
                comments = line;
            }
            const std::string own = block.substr(comments);
            block.resize(comments);
            flush();
            out += own;
            const run::SourceTest& t = tests.tests[next++];
            out += code.substr(t.begin, t.end - t.begin);
            at = std::max(at, t.end);
            continue;
        }
        const std::size_t nl = code.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
        const std::string_view line = code.substr(at, end - at);
        const std::string_view trimmed = common::trim(line);
        if (starts_use_at(line, indent)) {
            const auto use_end = rust_use_end(code, at);
            const auto declaration =
                use_end ? read_rust_use(code.substr(at, *use_end - at)) : std::optional<RustUseDeclaration>();
            if (declaration) {
                if (!held) held = file_uses(existing, level);
                block += rust_use_not_held(*declaration, code.substr(at, *use_end - at), *held, indent, file_name);
                at = *use_end;
                continue;
            }
        }
        at = end;
        if (trimmed.empty()) {
            // A blank line inside a helper's body does not end it.
            if (!block.empty() && !balanced(block)) {
                block += line;
                continue;
            }
            flush();
            out += line;
            continue;
        }
        // An inner doc comment documents the module it opens and stands
        // only at its top: below the file's items rust refuses the file.
        if (trimmed.starts_with("//!")) continue;
        const bool statement_line = trimmed.starts_with("use ") || trimmed.starts_with("pub use ") ||
                                    trimmed.starts_with("extern crate ") || is_inner_attribute(trimmed);
        // Lines of a module's body below the level merged bind there only.
        const bool at_level = line.substr(0, line.find_first_not_of(" \t")) == indent;
        if (statement_line && (is_inner_attribute(trimmed) || (at_level && holds_line_at(existing, trimmed, level)))) {
            continue;
        }
        block += line;
        if (block.back() != '\n') block += '\n';
    }
    flush();
    return out;
}

// `existing` with the inner attributes of `code` it lacks put after its own
// leading ones: rust accepts them only at the top of a file.
std::string with_inner_attributes(std::string_view existing, std::string_view code) {
    std::string add;
    for (std::string_view rest = code; !rest.empty();) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = common::trim(rest.substr(0, nl));
        if (is_inner_attribute(line) && !holds_line(existing, line) && !holds_line(add, line)) {
            add += line;
            add += '\n';
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (add.empty()) return std::string(existing);
    std::size_t at = 0;
    while (at < existing.size()) {
        const std::size_t nl = existing.find('\n', at);
        const std::string_view line = common::trim(existing.substr(at, nl - at));
        if (!is_inner_attribute(line) && !line.empty()) break;
        if (nl == std::string_view::npos) {
            at = existing.size();
            break;
        }
        if (line.empty()) break;
        at = nl + 1;
    }
    std::string out(existing.substr(0, at));
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += add;
    out += existing.substr(at);
    return out;
}

// Where the older version of test `name` stands in `existing`, whose code
// (rust_code_only) is `code_only`: from its attributes and comments to the
// line break after its body. None when it holds none, or its body never
// closes.
std::optional<std::pair<std::size_t, std::size_t>> held_test(std::string_view existing, std::string_view code_only,
                                                             const std::string& name, std::size_t from = 0) {
    const std::string head = "fn " + name + "(";
    for (std::size_t m = from; (m = code_only.find(head, m)) != std::string_view::npos; ++m) {
        if (m > 0 && word_byte(code_only[m - 1])) continue;
        const std::optional<std::size_t> end = region_end(code_only, m);
        if (!end) return std::nullopt;
        return std::pair(region_start(existing, m), *end);
    }
    return std::nullopt;
}

// Whether the region of a function holds a #[test] line.
bool is_test_region(std::string_view text, std::pair<std::size_t, std::size_t> region) {
    for (std::size_t at = region.first; at < region.second;) {
        const std::size_t nl = std::min(text.find('\n', at), region.second);
        if (common::trim(text.substr(at, nl - at)).starts_with("#[test]")) return true;
        at = nl + 1;
    }
    return false;
}

// `text` without the regions, each with the blank lines above it (those
// below stay, as wide as the text had them).
std::string without_regions(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> regions) {
    std::sort(regions.begin(), regions.end());
    std::string out;
    std::size_t kept = 0;
    for (const auto& [start, end] : regions) {
        if (start < kept) continue;
        std::size_t begin = start;
        while (begin > kept) {
            const std::size_t nl = begin >= 2 ? text.rfind('\n', begin - 2) : std::string_view::npos;
            const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
            if (line < kept || !common::trim(text.substr(line, begin - line)).empty()) break;
            begin = line;
        }
        out += text.substr(kept, begin - kept);
        kept = end;
    }
    out += text.substr(std::min(kept, text.size()));
    return out;
}

// `existing` with the code in place of the older versions of its tests: at
// the first one's place, the others taken out, so no name is defined twice.
// None when the file holds none of them or one's body never closes.
std::optional<std::string> replace_rust_test(std::string_view existing, std::string_view code, bool nested) {
    const std::vector<std::string> names = test_function_names(code);
    const std::string code_only = run::rust_code_only(existing);
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    for (const std::string& name : names) {
        if (code_only.find("fn " + name + "(") == std::string::npos) continue;
        auto region = held_test(existing, code_only, name);
        if (!region) return std::nullopt;
        // A test of the name rather than a helper of it.
        for (auto next = region; next && !is_test_region(existing, *region);) {
            next = held_test(existing, code_only, name, next->second);
            if (next && is_test_region(existing, *next)) region = next;
        }
        regions.push_back(*region);
    }
    if (regions.empty()) return std::nullopt;
    std::sort(regions.begin(), regions.end());
    const std::size_t start = regions.front().first;
    const std::size_t end = regions.front().second;
    regions.erase(regions.begin());
    const std::string after = without_regions(existing.substr(end), [&] {
        std::vector<std::pair<std::size_t, std::size_t>> rest;
        for (const auto& [a, z] : regions) {
            if (a >= end) rest.emplace_back(a - end, z - end);
        }
        return rest;
    }());
    std::string out = without_regions(existing.substr(0, start), [&] {
        std::vector<std::pair<std::size_t, std::size_t>> rest;
        for (const auto& [a, z] : regions) {
            if (z <= start) rest.emplace_back(a, z);
        }
        return rest;
    }());
    out += nested ? common::trim_blank_lines(code) : common::trim(code);
    out += '\n';
    out += after;
    return out;
}

// `text` without the versions of the code's tests that stand outside
// [begin, end): a test written into a module replaces the one the file holds
// elsewhere, so that one version runs.
std::string without_tests_outside(std::string_view text, std::string_view code, std::size_t begin, std::size_t end) {
    const std::string code_only = run::rust_code_only(text);
    std::vector<std::pair<std::size_t, std::size_t>> regions;
    for (const std::string& name : test_function_names(code)) {
        for (std::size_t from = 0;;) {
            const auto region = held_test(text, code_only, name, from);
            if (!region) break;
            // Only a test: a helper of the name outside the module is no version of it.
            if (is_test_region(text, *region) && (region->second <= begin || region->first >= end))
                regions.push_back(*region);
            from = region->second;
        }
    }
    return regions.empty() ? std::string(text) : without_regions(text, std::move(regions));
}

// Refuses code with a test named as a function `text` declares that is no
// test: its place would go to the test, and the user's function with it.
void refuse_tests_named_as_helpers(std::string_view text, std::string_view code, std::string_view file_name) {
    const std::string code_only = run::rust_code_only(text);
    for (const std::string& name : test_function_names(code)) {
        bool helper = false;
        bool test = false;
        for (std::size_t from = 0;;) {
            const auto region = held_test(text, code_only, name, from);
            if (!region) break;
            (is_test_region(text, *region) ? test : helper) = true;
            from = region->second;
        }
        if (helper && !test) throw Error("'" + name + "' is already declared in " + std::string(file_name));
    }
}

// `existing` with `rest` in it: in place of the older test of the same
// name, else after what it holds; nothing is added for blank code. Inside a
// module (`nested`) the code keeps its indentation.
std::string place_rust_code(std::string_view existing, std::string_view rest, bool nested) {
    if (auto replaced = replace_rust_test(existing, rest, nested)) return std::move(*replaced);
    if (common::trim(rest).empty()) return std::string(existing);
    std::string out(common::trim_end(existing));
    if (!out.empty() || !nested) out += "\n\n";
    out += nested ? common::trim_blank_lines(rest) : common::trim(rest);
    out += '\n';
    return out;
}

// A `mod NAME {` block whose first line starts at column 0 and whose closing
// brace stands alone on its last line; a comment may follow either.
struct ModuleBlock {
    std::string name;
    std::size_t begin = 0;       // its first line
    std::size_t body_begin = 0;  // after the line of its opening brace
    std::size_t body_end = 0;    // the start of the closing brace's line
    std::size_t end = 0;         // after that line
};

// A module's header read from `at` in `code` (rust_code_only: comments are
// blanks): attributes and a visibility on its first line, `mod NAME`, and
// its opening brace, there or on a later line with only blanks between.
class ModuleHeader {
public:
    ModuleHeader(std::string_view code, std::size_t at) : code_(code), at_(at) {}

    // The module's name, with `open` at its brace; none when this is no
    // module's header.
    std::optional<std::string_view> read(std::size_t& open) {
        while (rest().starts_with("#[")) {
            if (!skip_group('[', ']')) return std::nullopt;
            skip_blanks(false);
        }
        if (rest().starts_with("pub")) {
            at_ += 3;
            if (rest().starts_with("(")) {
                if (!skip_group('(', ')')) return std::nullopt;
            } else if (!blank_here()) {
                return std::nullopt;
            }
            skip_blanks(false);
        }
        if (!rest().starts_with("mod")) return std::nullopt;
        at_ += 3;
        if (!blank_here()) return std::nullopt;
        skip_blanks(false);
        const std::size_t name_begin = at_;
        while (at_ < code_.size() && word_byte(code_[at_])) ++at_;
        if (at_ == name_begin) return std::nullopt;
        const std::string_view name = code_.substr(name_begin, at_ - name_begin);
        skip_blanks(true);
        if (!rest().starts_with("{")) return std::nullopt;
        open = at_;
        return name;
    }

private:
    [[nodiscard]] std::string_view rest() const { return code_.substr(std::min(at_, code_.size())); }
    [[nodiscard]] bool blank_here() const { return at_ < code_.size() && (code_[at_] == ' ' || code_[at_] == '\t'); }
    void skip_blanks(bool lines) {
        while (at_ < code_.size() &&
               (code_[at_] == ' ' || code_[at_] == '\t' || code_[at_] == '\r' || (lines && code_[at_] == '\n'))) {
            ++at_;
        }
    }
    // Past the group that opens at `at_`, within its line.
    bool skip_group(char open, char close) {
        long depth = 0;
        for (; at_ < code_.size() && code_[at_] != '\n'; ++at_) {
            if (code_[at_] == open) {
                ++depth;
            } else if (code_[at_] == close && --depth == 0) {
                ++at_;
                return true;
            }
        }
        return false;
    }

    std::string_view code_;
    std::size_t at_;
};

std::optional<ModuleBlock> module_at(std::string_view text, std::string_view code_only, std::size_t begin) {
    std::size_t open = 0;
    const std::optional<std::string_view> name = ModuleHeader(code_only, begin).read(open);
    if (!name) return std::nullopt;
    // Nothing but a comment after the opening brace on its line.
    const std::size_t nl = text.find('\n', open);
    if (nl == std::string_view::npos || !common::trim(code_only.substr(open + 1, nl - open - 1)).empty()) {
        return std::nullopt;
    }
    const std::optional<std::size_t> end = region_end(code_only, open);
    if (!end) return std::nullopt;
    const std::size_t close = code_only.rfind('}', *end - 1);
    const std::size_t close_line = text.rfind('\n', close) + 1;
    if (close_line <= nl || !common::trim(text.substr(close_line, close - close_line)).empty()) return std::nullopt;
    if (!common::trim(code_only.substr(close + 1, *end - close - 1)).empty()) return std::nullopt;
    return ModuleBlock{std::string(*name), begin, nl + 1, close_line, *end};
}

// The module named `name` among the text's blocks at column 0.
std::optional<ModuleBlock> find_module(std::string_view text, std::string_view name) {
    const std::string code_only = run::rust_code_only(text);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (const auto block = module_at(text, code_only, at); block && block->name == name) return block;
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return std::nullopt;
}

// The code's one module, when all else it holds is blank lines, comments,
// attributes and `use` declarations above it; those declarations are added
// to `uses`.
std::optional<ModuleBlock> single_module(std::string_view code, std::string& uses) {
    const std::string code_only = run::rust_code_only(code);
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t nl = code.find('\n', at);
        const std::string_view line = common::trim(code.substr(at, nl == std::string_view::npos ? nl : nl - at));
        if (starts_rust_use(code.substr(at, nl == std::string_view::npos ? nl : nl - at))) {
            const auto end = rust_use_end(code, at);
            if (!end || !read_rust_use(code.substr(at, *end - at))) return std::nullopt;
            uses += code.substr(at, *end - at);
            if (uses.back() != '\n') uses += '\n';
            at = *end;
            continue;
        }
        // An attribute line may also be the module's first.
        const auto block = line.starts_with("#[") ? module_at(code, code_only, at) : std::nullopt;
        if (block ||
            (!line.empty() && !line.starts_with("//") && !line.starts_with("#[") && !line.starts_with("#!["))) {
            const auto module = block ? block : module_at(code, code_only, at);
            if (!module || !common::trim(code.substr(module->end)).empty()) return std::nullopt;
            return module;
        }
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return std::nullopt;
}

// The leading white space of the first line of `text` that holds more.
std::string_view first_indent(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        const std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
        const std::size_t code = line.find_first_not_of(" \t");
        if (code != std::string_view::npos && line[code] != '\r') return line.substr(0, code);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return {};
}

// A name that the code's top level declares twice in one of rust's
// namespaces (types and modules, or values; a `use` binds both), which
// rust refuses: a merge keeps both and no later write takes one out. Items
// under a `#[cfg]` may be alternatives and are not counted.
std::optional<std::string> rust_declared_twice(std::string_view code) {
    const std::string code_only = run::rust_code_only(code);
    std::set<std::pair<std::string, char>, std::less<>> seen;
    std::optional<std::string> twice;
    const auto note = [&](std::string_view name, bool type, bool value) {
        if (name.empty() || name == "_" || twice) return;
        if ((type && !seen.emplace(std::string(name), 't').second) ||
            (value && !seen.emplace(std::string(name), 'v').second)) {
            twice = std::string(name);
        }
    };
    bool gated = false;
    for (std::size_t at = 0; at < code_only.size() && !twice;) {
        const std::size_t line_at = at;
        const std::size_t nl = std::min(code_only.find('\n', at), code_only.size());
        std::string_view line = common::trim_end(std::string_view(code_only).substr(at, nl - at));
        at = nl + 1;
        if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        if (line.starts_with("#[")) {
            gated = gated || line.starts_with("#[cfg");
            continue;
        }
        const bool counted = !gated;
        gated = false;
        if (starts_rust_use(line)) {
            if (const auto end = rust_use_end(code, line_at)) {
                if (const auto declaration = read_rust_use(code.substr(line_at, *end - line_at))) {
                    for (const RustUse& u : declaration->uses) {
                        if (counted && u.name != "*") note(u.name, true, true);
                    }
                    at = *end;
                }
            }
            continue;
        }
        const auto take = [&](std::string_view word) { return take_word(line, word); };
        skip_item_qualifiers(line);
        bool type = false;
        bool value = false;
        const bool is_struct = take("struct");
        if (is_struct) {
            type = true;
        } else if (take("enum") || take("union") || take("trait") || take("type") || take("mod")) {
            type = true;
        } else if (take("fn") || take("const") || (take("static") && (take("mut"), true))) {
            value = true;
        } else {
            continue;
        }
        std::size_t end = 0;
        while (end < line.size() && word_byte(line[end])) ++end;
        const std::string_view name = line.substr(0, end);
        const std::string_view rest = common::trim_start(line.substr(end));
        // A unit or tuple struct is a value too.
        if (is_struct && (rest.starts_with(";") || rest.starts_with("("))) value = true;
        if (counted) note(name, type, value);
    }
    return twice;
}

}  // namespace

std::optional<std::string> rust_code_fault(std::string_view code) {
    const std::string code_only = run::rust_code_only(code);
    std::vector<std::pair<char, std::size_t>> open;  // bracket, line
    std::size_t line = 1;
    for (const char c : code_only) {
        if (c == '\n') {
            ++line;
        } else if (c == '(' || c == '[' || c == '{') {
            open.emplace_back(c, line);
        } else if (c == ')' || c == ']' || c == '}') {
            const char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
            if (open.empty() || open.back().first != opener) {
                return "cannot take the new code apart safely: unbalanced closing bracket on line " +
                       std::to_string(line);
            }
            open.pop_back();
        }
    }
    if (!open.empty()) {
        return "cannot take the new code apart safely: bracket opened on line " + std::to_string(open.back().second) +
               " is never closed";
    }
    if (auto name = rust_declared_twice(code)) {
        return "the code declares '" + *name + "' twice, which rust refuses: declare it once";
    }
    return std::nullopt;
}

std::optional<std::string> merge_rust_test(std::string_view existing, std::string_view code) {
    return replace_rust_test(existing, code, false);
}

std::string merge_rust_code(std::string_view existing, std::string_view code, std::string_view file_name) {
    // Tests wrapped in a module the file has already (`mod tests { … }`)
    // go into that module: rust refuses a module defined twice.
    std::string top_uses;
    if (const auto inner = single_module(code, top_uses)) {
        std::string text = with_inner_attributes(existing, code);
        if (auto held = find_module(text, inner->name)) {
            text = without_tests_outside(text, code, held->begin, held->end);
            held = find_module(text, inner->name);
            if (!held) throw Error("cannot find the module '" + inner->name + "' again in " + std::string(file_name));
            // Its own `use` lines above the module, without what the file
            // imports already, go above the file's module.
            const std::string fresh = rust_code_without_held(text, top_uses, file_name);
            if (!common::trim(fresh).empty()) {
                const std::size_t above = region_start(text, held->begin);
                const std::string lines = std::string(common::trim(fresh)) + "\n\n";
                text.insert(above, lines);
                held->body_begin += lines.size();
                held->body_end += lines.size();
            }
            const std::string_view body =
                std::string_view(text).substr(held->body_begin, held->body_end - held->body_begin);
            const std::string_view added = code.substr(inner->body_begin, inner->body_end - inner->body_begin);
            const std::string rest =
                rust_code_without_held(body, added, file_name, first_indent(added), first_indent(body));
            refuse_tests_named_as_helpers(body, rest, file_name);
            return text.substr(0, held->body_begin) + place_rust_code(body, rest, true) + text.substr(held->body_end);
        }
    }
    const std::string rest = rust_code_without_held(existing, code, file_name);
    refuse_tests_named_as_helpers(existing, rest, file_name);
    return place_rust_code(with_inner_attributes(existing, code), rest, false);
}

}  // namespace quarn::gen
