/*
 * Writes nlohmann JSON trees, both sorted and insertion-ordered, through JsonWriter, and reads
 * typed members of incoming objects. write_scalar writes leaves, write_value walks containers with
 * an explicit stack, and dump collects the output into a string.
 */
#include "common/json.hpp"

#include <vector>

#include "common/error.hpp"

namespace quarn::common {

namespace {

// True when `v` was a leaf and is now written; false for an array or object, which the caller must
// open and walk. Binary and discarded values throw.
template <class Value>
bool write_scalar(JsonWriter& w, const Value& v) {
    using Type = nlohmann::detail::value_t;
    switch (v.type()) {
        case Type::null: w.value(nullptr); return true;
        case Type::boolean: w.value(v.template get<bool>()); return true;
        // Signed and unsigned numbers are read in their own types, so a count above INT64_MAX is
        // written exactly.
        case Type::number_integer: w.value(v.template get<std::int64_t>()); return true;
        case Type::number_unsigned: w.value(v.template get<std::uint64_t>()); return true;
        case Type::number_float: w.value(v.template get<double>()); return true;
        case Type::string: w.value(v.template get_ref<const std::string&>()); return true;
        case Type::array:
        case Type::object: return false;
        case Type::binary:
        case Type::discarded: break;
    }
    throw Error("a JSON value of this kind cannot be written");
}

// Walks the tree with a stack of its own rather than the call stack: values
// come from outside (model answers, MCP requests) and may nest deeper than
// any thread's stack would hold.
template <class Value>
void write_value(JsonWriter& w, const Value& root, JsonLayout layout) {
    // A scalar root is written here, and no stack is built for it.
    if (write_scalar(w, root)) return;
    // One open container, with an iterator to its next unwritten member.
    struct Frame {
        const Value* container;
        typename Value::const_iterator next;
    };
    std::vector<Frame> stack;
    auto open = [&](const Value& container) {
        if (container.is_array()) {
            w.begin_array(layout);
        } else {
            w.begin_object(layout);
        }
        stack.push_back({&container, container.cbegin()});
    };
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        // A finished container is closed with the bracket of its own kind and popped, so its
        // parent resumes.
        if (top.next == top.container->cend()) {
            if (top.container->is_array()) {
                w.end_array();
            } else {
                w.end_object();
            }
            stack.pop_back();
            continue;
        }
        // The iterator moves on before the member is written, so this frame resumes after it once
        // a nested container is closed.
        auto it = top.next++;
        if (top.container->is_object()) w.key(it.key());
        const Value& member = *it;
        if (!write_scalar(w, member)) open(member);  // may grow the stack: `top` is not used after this
    }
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

const Json* json_member(const Json& value, std::string_view name, JsonType type) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    if (found == value.end()) return nullptr;
    const Json& member = *found;
    switch (type) {
        case JsonType::Any: return &member;
        case JsonType::String: return member.is_string() ? &member : nullptr;
        case JsonType::Boolean: return member.is_boolean() ? &member : nullptr;
        case JsonType::Array: return member.is_array() ? &member : nullptr;
        // Unsigned numbers pass, and signed ones only when they are zero or more: -1 reads as
        // absent, and so does 3.0, which is a float.
        case JsonType::Count:
            return member.is_number_unsigned() || (member.is_number_integer() && member.get<std::int64_t>() >= 0)
                       ? &member
                       : nullptr;
    }
    return nullptr;
}

// Pretty applies only when the writer's current container is Pretty or Lines, or there is none;
// inside an Inline or Compact container the writer uses that container's layout.
void write_json(JsonWriter& writer, const Json& value) { write_value(writer, value, JsonLayout::Pretty); }
void write_json(JsonWriter& writer, const OrderedJson& value) { write_value(writer, value, JsonLayout::Pretty); }

}  // namespace quarn::common
