/*
 * Reads scalar TOML values from a Cursor's node and throws through fail with fixed messages on a
 * wrong type or range; enclosing in_context calls add the position and key path. A variant is
 * named either by a string or by a table whose first key names it and whose value must be an empty
 * table or array.
 */
#include "config/toml/value_reader.hpp"

#include <limits>

namespace quarn::config::detail {

void fail_type(const toml::node& node, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe_value(node), expected));
}

bool is_date_time(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

std::string read_text(const Document&, const Cursor& at, std::string_view expected) {
    const auto* value = at.node->as_string();
    // fail_type never returns, so the dereference below runs only with a string value.
    if (!value) fail_type(*at.node, expected);
    return value->get();
}

std::filesystem::path read_path(const Document& doc, const Cursor& at) {
    return std::filesystem::path(read_text(doc, at, "path string"));
}

bool read_bool(const Document&, const Cursor& at) {
    const auto* value = at.node->as_boolean();
    if (!value) fail_type(*at.node, "a boolean");
    return value->get();
}

namespace {

std::uint64_t read_unsigned(const Cursor& at, std::uint64_t max, std::string_view word) {
    const auto* value = at.node->as_integer();
    if (!value) fail_type(*at.node, word);
    const std::int64_t n = value->get();
    // Negatives and values above max both fail with the number shown; for u32, 4294967295 passes
    // and 4294967296 fails.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
        fail(fmt::format("invalid value: integer `{}`, expected {}", n, word));
    }
    return static_cast<std::uint64_t>(n);
}

double read_number(const Cursor& at, std::string_view word) {
    if (const auto* f = at.node->as_floating_point()) return f->get();
    if (const auto* i = at.node->as_integer()) return static_cast<double>(i->get());
    // fail_type never returns, so the function never falls off its end; integers are widened to
    // double above.
    fail_type(*at.node, word);
}

}  // namespace

std::uint32_t read_u32(const Document&, const Cursor& at) {
    return static_cast<std::uint32_t>(read_unsigned(at, std::numeric_limits<std::uint32_t>::max(), kU32Word));
}

std::size_t read_usize(const Document&, const Cursor& at) {
    return static_cast<std::size_t>(read_unsigned(at, std::numeric_limits<std::size_t>::max(), kUsizeWord));
}

float read_f32(const Document&, const Cursor& at) {
    // An integer goes straight to the nearest float, not through a double.
    if (const auto* i = at.node->as_integer()) return static_cast<float>(i->get());
    return static_cast<float>(read_number(at, kF32Word));
}

double read_f64(const Document&, const Cursor& at) { return read_number(at, kF64Word); }

std::string expected_variants(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Three or more names take the "one of" form; no names at all also lands here, giving "one of
    // " alone.
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

namespace {

// Exact, case-sensitive match, first equal name wins. read_variant passes the key's span for the
// table form and none for a string, leaving in_context to supply the value's.
std::size_t variant_index(std::string_view text, std::span<const std::string_view> names,
                          std::optional<ByteSpan> span) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return i;
    }
    fail(fmt::format("unknown variant `{}`, expected {}", text, expected_variants(names)), span);
}

// check_unit_value calls this only after tables and arrays are ruled out, so the default covers
// the date and time types.
std::string_view kind_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer";
        case toml::node_type::floating_point: return "float";
        case toml::node_type::boolean: return "boolean";
        default: return "datetime";
    }
}

// The value under the key that names the variant must be empty.
void check_unit_value(const Document& doc, const Cursor& at) {
    const toml::node& node = *at.node;
    // A value with no span of its own falls back to its key's span; the key is always set on the
    // cursor read_variant builds.
    const ByteSpan span = doc.span_of(at).value_or(doc.key_span(*at.key));
    if (const toml::table* table = node.as_table()) {
        if (!table->empty()) fail("expected empty table", span);
    } else if (const toml::array* array = node.as_array()) {
        if (!array->empty()) fail("expected empty array", span);
    } else {
        fail(fmt::format("expected table, found {}", kind_name(node)), span);
    }
}

}  // namespace

// A string is looked up directly. An inline table must hold exactly one entry; a header table may
// hold more but not none.
std::size_t read_variant(const Document& doc, const Cursor& at, std::span<const std::string_view> names) {
    const toml::node& node = *at.node;
    if (const auto* text = node.as_string()) return variant_index(text->get(), names, std::nullopt);

    const toml::table* table = node.as_table();
    if (!table) fail("wanted string or table");
    if (table->is_inline()) {
        if (table->empty()) fail("wanted exactly 1 element, found 0 elements");
        if (table->size() > 1) fail("wanted exactly 1 element, more than 1 element");
    } else if (table->empty()) {
        fail("expected table with exactly 1 entry, found empty table");
    }
    // Under a header of its own the first key decides; the others are not looked at.
    const auto [key, value] = doc.entries(*table).front();
    const std::size_t index = variant_index(key->str(), names, doc.key_span(*key));
    // The cursor carries key and parent, so failures about the value point at it.
    const Cursor inner{value, key, &at};
    check_unit_value(doc, inner);
    return index;
}

}  // namespace quarn::config::detail
