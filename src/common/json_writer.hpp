#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::common {

// How a container's members are laid out; a container inside an Inline or
// Compact one takes its parent's layout.
enum class JsonLayout {
    Pretty,   // one member a line, indented two blanks a level; empty is "[]" / "{}"
    Lines,    // like Pretty, but an empty container still closes on a line of its own
    Inline,   // one line, members separated by ", " and keys followed by ": "
    Compact,  // one line without blanks: "," and ":"
};

// The shortest decimal text that reads back as `value`, always with a fraction
// or an exponent: "0.0", "1500.0", "0.20000000298023224", "1e16", "1.5e-7";
// plain notation from 1e-5 up to below 1e16. Not finite: "null".
[[nodiscard]] std::string format_json_double(double value);

// Appends `text` as a JSON string literal: quote and backslash escaped, the
// short escapes \b \t \n \f \r, other control characters as \u00xx, all else
// as UTF-8 (invalid bytes become U+FFFD).
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON document into a string, member by member, in the order the
// calls come: the fixed-order records of reports. Keys are given with key()
// (or field()) before each member value of an object.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& begin_object(JsonLayout layout = JsonLayout::Pretty);
    JsonWriter& end_object();
    JsonWriter& begin_array(JsonLayout layout = JsonLayout::Pretty);
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(double number);
    JsonWriter& value(bool flag);
    JsonWriter& value(std::nullptr_t);
    template <std::integral T>
    JsonWriter& value(T number) {
        return raw(std::to_string(number));
    }
    template <class T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : value(nullptr);
    }

    // key(name) then value(v).
    template <class T>
    JsonWriter& field(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // Writes already formatted JSON text as the next value.
    JsonWriter& raw(std::string_view json);

private:
    struct Level {
        JsonLayout layout;
        bool empty = true;
    };
    void before_value();
    JsonWriter& open(char bracket, JsonLayout layout);
    JsonWriter& close(char bracket);
    void newline(std::size_t depth);

    std::string& out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace quarn::common
