#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/toml/describe.hpp"
#include "config/toml/document.hpp"

// The typed reading of TOML values into configuration records: the table
// procedure, the array form, enumerations, lists, maps and the scalar types,
// each failing with the reader's fixed messages.
namespace quarn::config::detail {

// The words that name the number types in type and value messages.
inline constexpr std::string_view kU32Word = "u32";
inline constexpr std::string_view kUsizeWord = "usize";
inline constexpr std::string_view kF32Word = "f32";
inline constexpr std::string_view kF64Word = "f64";

[[noreturn]] void fail_type(const toml::node& node, std::string_view expected);

[[nodiscard]] bool is_date_time(const toml::node& node);

[[nodiscard]] std::string read_text(const Document& doc, const Cursor& at, std::string_view expected = "a string");
[[nodiscard]] std::filesystem::path read_path(const Document& doc, const Cursor& at);
[[nodiscard]] bool read_bool(const Document& doc, const Cursor& at);
[[nodiscard]] std::uint32_t read_u32(const Document& doc, const Cursor& at);
[[nodiscard]] std::size_t read_usize(const Document& doc, const Cursor& at);
[[nodiscard]] float read_f32(const Document& doc, const Cursor& at);
[[nodiscard]] double read_f64(const Document& doc, const Cursor& at);

// An array, each element read by `read_element(doc, cursor)`.
template <class Read>
auto read_list(const Document& doc, const Cursor& at, Read read_element) {
    using T = decltype(read_element(doc, at));
    const toml::array* array = at.node->as_array();
    if (!array) fail_type(*at.node, "a sequence");
    std::vector<T> out;
    out.reserve(array->size());
    for (const toml::node& element : *array) {
        const Cursor inner{&element, nullptr, &at};
        out.push_back(in_context(doc, inner, [&] { return read_element(doc, inner); }));
    }
    return out;
}

// A table of entries, each value read by `read_value(doc, cursor)` into `out`
// (any map type). A date-time reads as a table without keys.
template <class Map, class Read>
Map read_map(const Document& doc, const Cursor& at, Read read_value) {
    Map out;
    if (is_date_time(*at.node)) return out;
    const toml::table* table = at.node->as_table();
    if (!table) fail_type(*at.node, "a map");
    for (const auto& [key, node] : doc.entries(*table)) {
        const Cursor inner{node, key, &at};
        out.insert_or_assign(std::string(key->str()), in_context(doc, inner, [&] { return read_value(doc, inner); }));
    }
    return out;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string expected_variants(std::span<const std::string_view> names);

// The variant named by a string, or by the first key of a table whose value is
// empty. Returns the index into `names`.
[[nodiscard]] std::size_t read_variant(const Document& doc, const Cursor& at, std::span<const std::string_view> names);

template <class E, std::size_t N>
E read_enum(const Document& doc, const Cursor& at, const std::array<std::string_view, N>& names,
            const std::array<E, N>& values) {
    return values[read_variant(doc, at, names)];
}

// One key of a record: how its value is read into the record.
template <class T>
struct Field {
    std::string_view key;
    bool required;
    void (*read)(const Document&, const Cursor&, T&);
};

// A record read by the table procedure: its name for messages and its fields
// in order. `T{}` holds the defaults.
template <class T>
struct Record {
    std::string_view name;
    std::span<const Field<T>> fields;
};

template <class T>
T read_record(const Document& doc, const Cursor& at, const Record<T>& record) {
    T value{};
    const toml::node& node = *at.node;

    if (const toml::array* array = node.as_array()) {
        // The array form: elements are the fields' values in field order.
        for (std::size_t i = 0; i < record.fields.size(); ++i) {
            const Field<T>& field = record.fields[i];
            if (i < array->size()) {
                const Cursor inner{&(*array)[i], nullptr, &at};
                in_context(doc, inner, [&] { field.read(doc, inner, value); });
            } else if (field.required) {
                fail(fmt::format("invalid length {}, expected struct {} with {} elements", array->size(), record.name,
                                 record.fields.size()));
            }
        }
        return value;
    }

    const toml::table* table = node.as_table();
    if (!table && !is_date_time(node)) fail_type(node, fmt::format("struct {}", record.name));

    std::vector<bool> seen(record.fields.size(), false);
    if (table) {
        for (const auto& [key, child] : doc.entries(*table)) {
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                if (record.fields[i].key != key->str()) continue;
                seen[i] = true;
                const Cursor inner{child, key, &at};
                in_context(doc, inner, [&] { record.fields[i].read(doc, inner, value); });
                break;
            }
        }
    }
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (!seen[i] && record.fields[i].required) {
            fail(fmt::format("missing field `{}`", record.fields[i].key), doc.span_of(at));
        }
    }
    return value;
}

}  // namespace quarn::config::detail
