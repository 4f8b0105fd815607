#include "config/toml/document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "config/toml/statement_scanner.hpp"

namespace quarn::config::detail {
namespace {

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
std::optional<ReadFailure> as_duplicate_key(std::string_view text, std::string_view description,
                                            std::size_t offset) {
    if (description.find("cannot redefine existing ") == std::string_view::npos ||
        description.find("as dotted key-value pair") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto statement = find_statement(text, offset);
    if (!statement || (statement->header && statement->begin != offset)) return std::nullopt;
    std::string message = statement->table_path.empty()
                              ? fmt::format("duplicate key `{}` in document root", statement->key)
                              : fmt::format("duplicate key `{}` in table `{}`", statement->key,
                                            join_keys(statement->table_path));
    if (statement->header) message = "invalid table header\n" + message;
    return ReadFailure{std::move(message), ByteSpan{statement->begin, statement->begin + 1}, {}};
}

// "Error while parsing key-value pair: expected '='": the reason alone; the
// caret line shows where.
std::string syntax_message(std::string_view description) {
    constexpr std::string_view prefix = "Error while parsing ";
    if (description.substr(0, prefix.size()) == prefix) {
        const std::size_t colon = description.find(": ");
        if (colon != std::string_view::npos) return std::string(description.substr(colon + 2));
    }
    return std::string(description);
}

toml::table parse_or_fail(const SourceText& source) {
    try {
        return toml::parse(source.text());
    } catch (const toml::parse_error& error) {
        const auto& begin = error.source().begin;
        const std::size_t offset = source.offset(begin.line, begin.column);
        if (auto duplicate = as_duplicate_key(source.text(), error.description(), offset)) {
            throw std::move(*duplicate);
        }
        const std::size_t end = std::min(offset + 1, source.text().size());
        throw ReadFailure{syntax_message(error.description()), ByteSpan{offset, end}, {}};
    }
}

std::vector<std::string> path_of(const Cursor& cursor) {
    std::vector<std::string> path;
    for (const Cursor* c = &cursor; c; c = c->parent) {
        if (c->key) path.emplace_back(c->key->str());
    }
    std::reverse(path.begin(), path.end());
    return path;
}

bool is_array_of_tables(const toml::array& array) {
    return !array.empty() && std::all_of(array.begin(), array.end(), [](const toml::node& element) {
               const toml::table* table = element.as_table();
               return table && !table->is_inline();
           });
}

}  // namespace

void fail(std::string message, std::optional<ByteSpan> span) {
    throw ReadFailure{std::move(message), span, {}};
}

Document::Document(std::string_view text) : source_(text), root_(parse_or_fail(source_)) {}

ByteSpan Document::region_span(const toml::source_region& region) const {
    const std::size_t begin = source_.offset(region.begin.line, region.begin.column);
    const std::size_t end = source_.offset(region.end.line, region.end.column);
    return ByteSpan{begin, std::max(begin, end)};
}

ByteSpan Document::key_span(const toml::key& key) const { return region_span(key.source()); }

std::optional<ByteSpan> Document::span_of(const Cursor& cursor) const {
    const toml::node& node = *cursor.node;
    if (&node == &root_) return ByteSpan{0, 0};
    if (const toml::table* table = node.as_table()) {
        if (table->is_inline()) return region_span(node.source());
        const ByteSpan span = region_span(node.source());
        const auto header = header_path_at(text(), span.begin);
        if (header && *header == path_of(cursor)) return span;
        return std::nullopt;
    }
    if (const toml::array* array = node.as_array(); array && is_array_of_tables(*array)) {
        return std::nullopt;
    }
    return region_span(node.source());
}

std::vector<std::pair<const toml::key*, const toml::node*>> Document::entries(
    const toml::table& table) const {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    out.reserve(table.size());
    for (const auto& [key, node] : table) out.emplace_back(&key, &node);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first->source().begin < b.first->source().begin;
    });
    return out;
}

}  // namespace quarn::config::detail
