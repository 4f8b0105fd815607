/*
 * Turns quarn.toml text into a toml++ table and maps library positions back to byte spans for
 * messages. Before parsing, a lexical pass rejects dotted keys nested past kMaxKeyDepth. A library
 * error becomes a ReadFailure, reworded as a duplicate-key message when it reports a redefinition
 * and the statement can be located. Readers then use entries to visit keys in source order, and
 * span_of and key_span to point at a node or key. Tables implied by dotted keys and arrays of
 * tables get no span.
 */
#include "config/toml/document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/toml/statement_scanner.hpp"

namespace quarn::config::detail {
namespace {

// Joins the parts with dots as they stand, without re-quoting parts that contain dots or spaces.
std::string join_keys(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty()) out += '.';
        out += key;
    }
    return out;
}

// toml++ reports a repeated key as "cannot redefine existing ..." at the value
// (key-value pairs) or at the '[' (headers); the message users get names the
// key and its table.
std::optional<ReadFailure> as_duplicate_key(std::string_view text, std::string_view description, std::size_t offset) {
    // Redefinitions reported for dotted key-value pairs keep the library's own wording.
    if (description.find("cannot redefine existing ") == std::string_view::npos ||
        description.find("as dotted key-value pair") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto statement = find_statement(text, offset);
    // For a header, the rewrite applies only when the error points at the statement's first byte;
    // otherwise the generic syntax message is used.
    if (!statement || (statement->header && statement->begin != offset)) return std::nullopt;
    std::string message =
        statement->table_path.empty()
            ? fmt::format("duplicate key `{}` in document root", statement->key)
            : fmt::format("duplicate key `{}` in table `{}`", statement->key, join_keys(statement->table_path));
    if (statement->header) message = "invalid table header\n" + message;
    // The span is the single byte where the statement starts; the key path is left empty.
    return ReadFailure{std::move(message), ByteSpan{statement->begin, statement->begin + 1}, {}};
}

// "Error while parsing key-value pair: expected '='": the reason alone; the
// caret line shows where.
std::string syntax_message(std::string_view description) {
    constexpr std::string_view prefix = "Error while parsing ";
    // A description without this prefix, or without ": " after it, is returned whole.
    if (description.substr(0, prefix.size()) == prefix) {
        const std::size_t colon = description.find(": ");
        if (colon != std::string_view::npos) return std::string(description.substr(colon + 2));
    }
    return std::string(description);
}

// The TOML library limits how deeply arrays and inline tables nest, but not
// the tables that dotted keys open, and a key of tens of thousands of parts
// exhausts its stack. A light lexical pass finds the depth each dotted key
// reaches (a header's parts, the key's own, the keys and brackets around it)
// and refuses a key past the limit before the library sees the text.
constexpr std::size_t kMaxKeyDepth = 128;

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+';
}

// The end of the string that starts at `p` (one of the four kinds).
std::size_t skip_string(std::string_view s, std::size_t p) {
    const char quote = s[p];
    const bool multi = s.substr(p, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
    p += multi ? 3 : 1;
    while (p < s.size()) {
        const char c = s[p];
        if (c == '\\' && quote == '"') {
            // A backslash in a basic string skips the next byte too, so an escaped quote does not
            // end the string.
            p += 2;
        } else if (c == quote && (!multi || s.substr(p, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''"))) {
            if (!multi) return p + 1;
            p += 3;
            while (p < s.size() && s[p] == quote) ++p;  // up to two quotes of the content
            return p;
        } else if (c == '\n' && !multi) {
            // An unterminated single-line string stops at the line feed, so the main loop still
            // sees the newline and resets.
            return p;
        } else {
            ++p;
        }
    }
    return s.size();
}

// Example: after "[a.b]" the header depth is 2, and "c.d.e = 1" then reaches 2 + 3 = 5. A chain
// throws once context plus chain exceeds 128, but a one-part key is never checked.
void check_key_depth(std::string_view s) {
    std::vector<std::size_t> frames;  // depth inside each open array or inline table
    std::size_t header_depth = 0;     // parts of the last [header]
    std::size_t value_depth = 0;      // depth of the value after the last '='
    std::size_t chain = 0;            // parts of the dotted key being read
    std::size_t chain_start = 0;
    bool after_dot = false;
    bool line_start = true;
    // The innermost open array or inline table sets the depth; outside them, the last header's
    // part count does.
    auto context = [&] { return frames.empty() ? header_depth : frames.back(); };
    auto part = [&](std::size_t begin) {
        // A part right after a dot extends the current chain; any other part starts a new chain at
        // its own offset.
        if (after_dot && chain > 0) {
            ++chain;
        } else {
            chain = 1;
            chain_start = begin;
        }
        after_dot = false;
        if (chain > 1 && context() + chain > kMaxKeyDepth) {
            throw ReadFailure{fmt::format("key nested too deeply: more than {} levels of tables", kMaxKeyDepth),
                              ByteSpan{chain_start, chain_start + 1},
                              {}};
        }
    };
    auto reset = [&] {
        chain = 0;
        after_dot = false;
    };
    std::size_t p = 0;
    while (p < s.size()) {
        const char c = s[p];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
            continue;
        }
        const bool was_line_start = line_start;
        line_start = false;
        if (c == '\n') {
            line_start = true;
            reset();
            ++p;
        } else if (c == '#') {
            while (p < s.size() && s[p] != '\n') ++p;
        } else if (c == '"' || c == '\'') {
            const std::size_t begin = p;
            p = skip_string(s, p);
            part(begin);
        } else if (is_key_char(c)) {
            const std::size_t begin = p;
            while (p < s.size() && is_key_char(s[p])) ++p;
            part(begin);
        } else if (c == '.') {
            after_dot = chain > 0;
            ++p;
        } else if (c == '[' && frames.empty() && was_line_start) {
            // A table header: its parts are the depth of what follows.
            header_depth = 0;
            reset();
            while (p < s.size() && s[p] == '[') ++p;
            std::size_t end = p;
            while (end < s.size() && s[end] != '\n' && s[end] != ']') {
                if (s[end] == '"' || s[end] == '\'') {
                    const std::size_t begin = end;
                    end = skip_string(s, end);
                    p = end;
                    part(begin);
                } else if (is_key_char(s[end])) {
                    const std::size_t begin = end;
                    while (end < s.size() && is_key_char(s[end])) ++end;
                    p = end;
                    part(begin);
                } else {
                    if (s[end] == '.') after_dot = chain > 0;
                    ++end;
                }
            }
            header_depth = chain;
            reset();
            p = end;
        } else if (c == '=') {
            // Nested values of the key being assigned sit below context plus that key's own parts.
            value_depth = context() + chain;
            reset();
            ++p;
        } else if (c == '[' || c == '{') {
            // An array or inline table opens one level below the value's depth: "a.b = { c.d = 1
            // }" gives a frame of 3, so c.d reaches 5.
            frames.push_back(value_depth + 1);
            value_depth = frames.back();
            reset();
            ++p;
        } else if (c == ']' || c == '}') {
            if (!frames.empty()) frames.pop_back();
            // A closing bracket restores the enclosing depth; a stray one with no open frame pops
            // nothing.
            value_depth = context();
            reset();
            ++p;
        } else if (c == ',') {
            value_depth = context();
            reset();
            ++p;
        } else {
            // Any other byte, such as a digit sign or value punctuation, ends the current key
            // chain.
            reset();
            ++p;
        }
    }
}

toml::table parse_or_fail(const SourceText& source) {
    check_key_depth(source.text());
    try {
        return toml::parse(source.text());
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        // toml++ reports line and column; SourceText turns them into the byte offset that ByteSpan
        // and the caret line use.
        const std::size_t offset = source.offset(begin.line, begin.column);
        if (auto duplicate = as_duplicate_key(source.text(), error.description(), offset)) {
            throw std::move(*duplicate);
        }
        // The end is clamped, so an error at the very end of the text yields an empty span at the
        // text's length.
        const std::size_t end = std::min(offset + 1, source.text().size());
        throw ReadFailure{syntax_message(error.description()), ByteSpan{offset, end}, {}};
    }
}

// Walks the parent links up to the root, skipping cursors without a key, then reverses the result
// so the path reads from the root down.
std::vector<std::string> path_of(const Cursor& cursor) {
    std::vector<std::string> path;
    for (const Cursor* c = &cursor; c; c = c->parent) {
        if (c->key) path.emplace_back(c->key->str());
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// An empty array is not an array of tables; a single inline table among the elements also rules
// the array out.
bool is_array_of_tables(const toml::array& array) {
    return !array.empty() && std::all_of(array.begin(), array.end(), [](const toml::node& element) {
        const toml::table* table = element.as_table();
        return table && !table->is_inline();
    });
}

}  // namespace

void fail(std::string message, std::optional<ByteSpan> span) { throw ReadFailure{std::move(message), span, {}}; }

// root_ is parsed from source_, so source_ has to be built first.
Document::Document(std::string_view text) : source_(text), root_(parse_or_fail(source_)) {}

ByteSpan Document::region_span(const toml::source_region& region) const {
    const std::size_t begin = source_.offset(region.begin.line, region.begin.column);
    const std::size_t end = source_.offset(region.end.line, region.end.column);
    // An end position before the begin position collapses to an empty span at begin.
    return ByteSpan{begin, std::max(begin, end)};
}

ByteSpan Document::key_span(const toml::key& key) const { return region_span(key.source()); }

std::optional<ByteSpan> Document::span_of(const Cursor& cursor) const {
    const toml::node& node = *cursor.node;
    if (&node == &root_) return ByteSpan{0, 0};
    if (const toml::table* table = node.as_table()) {
        if (table->is_inline()) return region_span(node.source());
        const ByteSpan span = region_span(node.source());
        // A header table gets a span only when the header found at its region's start names
        // exactly this cursor's key path; tables opened implicitly by dotted keys or deeper
        // headers get none.
        const auto header = header_path_at(text(), span.begin);
        if (header && *header == path_of(cursor)) return span;
        return std::nullopt;
    }
    if (const toml::array* array = node.as_array(); array && is_array_of_tables(*array)) {
        // An array built from several [[...]] headers has no single place to point at.
        return std::nullopt;
    }
    return region_span(node.source());
}

std::vector<std::pair<const toml::key*, const toml::node*>> Document::entries(const toml::table& table) const {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    out.reserve(table.size());
    for (const auto& [key, node] : table) out.emplace_back(&key, &node);
    // Sorting by each key's source position makes readers visit keys in the order they appear in
    // the file, whatever order the table iterates in.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first->source().begin < b.first->source().begin; });
    return out;
}

}  // namespace quarn::config::detail
