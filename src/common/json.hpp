#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_writer.hpp"

namespace quarn::common {

using Json = nlohmann::json;                // generic values; object keys sorted by bytes
using OrderedJson = nlohmann::ordered_json;  // records; members in insertion order

// `value` as JSON text in `layout`, numbers and strings written as JsonWriter
// writes them (a double 1 is "1.0", a float 0.2f widened is "0.20000000298023224").
[[nodiscard]] std::string dump_json(const Json& value, JsonLayout layout = JsonLayout::Compact);
[[nodiscard]] std::string dump_json(const OrderedJson& value, JsonLayout layout = JsonLayout::Compact);

// Writes `value` as the writer's next value.
void write_json(JsonWriter& writer, const Json& value);
void write_json(JsonWriter& writer, const OrderedJson& value);

}  // namespace quarn::common
