/*
 * Parses JSON through nlohmann's SAX interface into a StrictJson tree, recording each key that
 * appears twice in one object and refusing nesting past kMaxJsonDepth. FieldReader then reads
 * fields of one object in that tree, throwing DecodeError with a dotted path on a missing field, a
 * wrong type or a repeated key, as in "usage.prompt_tokens: expected an integer, got a string".
 * Duplicates are recorded by the address of each object's storage, so readers must work on the
 * same StrictJson that parse_strict returned. decode_error turns such a message into an
 * InvalidResponse error.
 */
#include "llm/strict_json.hpp"

#include <limits>
#include <vector>

namespace quarn::llm {

namespace {

// Builds the tree like nlohmann's own parser and notes repeated keys.
class Builder : public nlohmann::json_sax<Json> {
public:
    // stack_ holds the containers still open, innermost last; pending_ is the slot key() picked
    // for the next value of the innermost object.
    explicit Builder(StrictJson& out) : out_(out) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override {
        if (!deeper()) return false;
        Json* node = place(Json(Json::value_t::object));
        stack_.push_back(node);
        return true;
    }
    // On a repeated key the later value is written over the earlier slot, so the tree keeps the
    // last one, and the key is recorded against that object's storage address.
    bool key(string_t& key) override {
        Json& object = *stack_.back();
        auto* storage = object.get_ptr<Json::object_t*>();
        auto it = storage->find(key);
        if (it != storage->end()) {
            out_.duplicates.emplace(storage, key);
            pending_ = &it->second;
        } else {
            pending_ = &(*storage)[key];
        }
        return true;
    }
    // The parser pairs each end with a start that deeper() accepted, so the stack is never empty
    // here.
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (!deeper()) return false;
        Json* node = place(Json(Json::value_t::array));
        stack_.push_back(node);
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    // Returning false stops the parse; the message is kept for parse_strict to report.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] bool too_deep() const { return too_deep_; }

private:
    // Counts containers already open, so the top-level container is the first level and the one
    // that would make kMaxJsonDepth plus one is refused.
    bool deeper() {
        if (stack_.size() < kMaxJsonDepth) return true;
        too_deep_ = true;
        error_ = "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
        return false;
    }
    // The first value becomes the root; in an array the value is appended and its new address
    // returned; in an object it fills the slot key() chose.
    Json* place(Json value) {
        if (stack_.empty()) {
            out_.root = std::move(value);
            return &out_.root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t&>().back();
        }
        *pending_ = std::move(value);
        return pending_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }

    StrictJson& out_;
    std::vector<Json*> stack_;
    Json* pending_ = nullptr;
    std::string error_;
    bool too_deep_ = false;
};

// Only a leading bracketed tag followed by "] " is removed; any other text is returned unchanged.
std::string strip_exception_prefix(std::string text) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

}  // namespace

// A non-object gives a null storage address, which is never recorded, so it reports false.
bool StrictJson::duplicated(const Json& object, const std::string& key) const {
    const auto* storage = object.get_ptr<const Json::object_t*>();
    return duplicates.contains({static_cast<const void*>(storage), key});
}

common::Expected<StrictJson, StrictJsonError> parse_strict(std::string_view text) {
    // Arrays are only appended to while their elements are open as containers
    // on the stack, so pointers into them must not move: the builder pushes a
    // nested container only after the previous sibling has been completed,
    // and pointers are taken to the element just pushed.
    // Moving the document afterwards keeps the objects' storage, which the
    // duplicate keys point at.
    StrictJson out;
    Builder builder(out);
    // The last argument asks for strict parsing, so text after the first complete value is an
    // error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) {
        // Falls back to "invalid JSON" when the parser stopped without a message.
        return StrictJsonError{strip_exception_prefix(builder.error().empty() ? "invalid JSON" : builder.error()),
                               builder.too_deep()};
    }
    return out;
}

// Numbers include their value in the phrase: -3 gives "the integer -3".
std::string json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "the integer " + value.dump();
        case Json::value_t::number_float: return "the number " + value.dump();
        default: return "something else";
    }
}

// An empty path means the document root and is shown as "the response".
FieldReader::FieldReader(const StrictJson& doc, Json& object, std::string path)
    : doc_(doc), object_(object), path_(std::move(path)) {
    if (!object.is_object()) {
        throw DecodeError{(path_.empty() ? std::string("the response") : path_) + ": expected an object, got " +
                          json_kind(object)};
    }
}

// "usage" with key "prompt_tokens" gives "usage.prompt_tokens"; at the root the key stands alone.
std::string FieldReader::path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

// A repeated key throws even when the caller only asked whether it exists, so optional fields
// cannot be given twice either.
Json* FieldReader::find(const std::string& key) const {
    auto it = object_.find(key);
    if (it == object_.end()) return nullptr;
    if (doc_.duplicated(object_, key)) throw DecodeError{path(key) + ": given twice"};
    return &*it;
}

Json& FieldReader::required(const std::string& key) const {
    Json* value = find(key);
    if (value == nullptr) throw DecodeError{path(key) + ": missing"};
    return *value;
}

std::string FieldReader::take_string(const std::string& key) const {
    return llm::take_string(required(key), path(key));
}

// A null value is treated like an absent key.
std::optional<std::string> FieldReader::take_optional_string(const std::string& key) const {
    Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return llm::take_string(*value, path(key));
}

// Absent or null reads as 0; required_count below differs only in throwing when the key is absent.
std::uint32_t FieldReader::count(const std::string& key) const {
    const Json* value = find(key);
    return value == nullptr || value->is_null() ? 0 : as_u32(*value, path(key));
}

std::uint32_t FieldReader::required_count(const std::string& key) const {
    const Json& value = required(key);
    return value.is_null() ? 0 : as_u32(value, path(key));
}

// Floats fail even when whole, such as 3.0; -1 and 5000000000 fail the range; 4294967295 is
// accepted.
std::uint32_t as_u32(const Json& value, const std::string& path) {
    if (!value.is_number_integer()) throw DecodeError{path + ": expected an integer, got " + json_kind(value)};
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        throw DecodeError{path + ": expected an integer from 0 to 4294967295, got " + json_kind(value)};
    }
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
        throw DecodeError{path + ": expected an integer from 0 to 4294967295, got " + json_kind(value)};
    }
    return static_cast<std::uint32_t>(number);
}

std::string element_path(const std::string& array_path, std::size_t index) {
    return array_path + "[" + std::to_string(index) + "]";
}

// The text is moved out of the tree, leaving the node's string in a moved-from state.
std::string take_string(Json& value, const std::string& path) {
    if (!value.is_string()) throw DecodeError{path + ": expected a string, got " + json_kind(value)};
    return std::move(value.get_ref<std::string&>());
}

LlmError decode_error(std::string detail) { return LlmError::InvalidResponse(std::move(detail)); }

}  // namespace quarn::llm
