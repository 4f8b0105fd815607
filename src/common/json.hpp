#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/json_writer.hpp"

namespace quarn::common {

using Json = nlohmann::json;                 // generic values; object keys sorted by bytes
using OrderedJson = nlohmann::ordered_json;  // records; members in insertion order

// `value` as JSON text in `layout`, numbers and strings written as JsonWriter
// writes them (a double 1 is "1.0", a float 0.2f widened is "0.20000000298023224").
[[nodiscard]] std::string dump_json(const Json& value, JsonLayout layout = JsonLayout::Compact);
[[nodiscard]] std::string dump_json(const OrderedJson& value, JsonLayout layout = JsonLayout::Compact);

// Writes `value` as the writer's next value.
void write_json(JsonWriter& writer, const Json& value);
void write_json(JsonWriter& writer, const OrderedJson& value);

// The JSON type json_member asks of a member.
enum class JsonType {
    Any,
    String,
    Boolean,
    Array,
    Count,  // a non-negative integer: not a fraction, not a string
};

// The member `name` of `value` when `value` is an object that has one of
// type `type`; null otherwise. Arguments and messages from outside are read
// with it, so that a value of the wrong type reads as absent.
[[nodiscard]] const Json* json_member(const Json& value, std::string_view name, JsonType type = JsonType::Any);

// The member json_member finds, as a T: std::string for a String,
// bool for a Boolean, std::uint64_t for a Count.
template <class T>
[[nodiscard]] std::optional<T> json_member_value(const Json& value, std::string_view name) {
    constexpr JsonType type = std::is_same_v<T, std::string>     ? JsonType::String
                              : std::is_same_v<T, bool>          ? JsonType::Boolean
                              : std::is_same_v<T, std::uint64_t> ? JsonType::Count
                                                                 : JsonType::Any;
    static_assert(type != JsonType::Any, "json_member_value reads std::string, bool or std::uint64_t");
    const Json* member = json_member(value, name, type);
    if (member == nullptr) return std::nullopt;
    return member->get<T>();
}

}  // namespace quarn::common
