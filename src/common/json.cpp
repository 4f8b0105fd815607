#include "common/json.hpp"

#include "common/error.hpp"

namespace quarn::common {

namespace {

template <class Value>
void write_value(JsonWriter& w, const Value& v, JsonLayout layout) {
    using Type = nlohmann::detail::value_t;
    switch (v.type()) {
        case Type::null: w.value(nullptr); return;
        case Type::boolean: w.value(v.template get<bool>()); return;
        case Type::number_integer: w.value(v.template get<std::int64_t>()); return;
        case Type::number_unsigned: w.value(v.template get<std::uint64_t>()); return;
        case Type::number_float: w.value(v.template get<double>()); return;
        case Type::string: w.value(v.template get_ref<const std::string&>()); return;
        case Type::array:
            w.begin_array(layout);
            for (const auto& element : v) write_value(w, element, layout);
            w.end_array();
            return;
        case Type::object:
            w.begin_object(layout);
            for (const auto& [name, member] : v.items()) {
                w.key(name);
                write_value(w, member, layout);
            }
            w.end_object();
            return;
        case Type::binary:
        case Type::discarded: break;
    }
    throw Error("a JSON value of this kind cannot be written");
}

template <class Value>
std::string dump(const Value& value, JsonLayout layout) {
    std::string out;
    JsonWriter w(out);
    write_value(w, value, layout);
    return out;
}

}  // namespace

std::string dump_json(const Json& value, JsonLayout layout) { return dump(value, layout); }
std::string dump_json(const OrderedJson& value, JsonLayout layout) { return dump(value, layout); }

void write_json(JsonWriter& writer, const Json& value) { write_value(writer, value, JsonLayout::Pretty); }
void write_json(JsonWriter& writer, const OrderedJson& value) { write_value(writer, value, JsonLayout::Pretty); }

}  // namespace quarn::common
