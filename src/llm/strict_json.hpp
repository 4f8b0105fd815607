#pragma once

// Parsing of provider answers that keeps track of keys given twice in one
// object, so a decoder can refuse a duplicated field it reads.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "llm/chat.hpp"

namespace quarn::llm {

struct StrictJson {
    Json root;
    std::set<std::pair<const void*, std::string>> duplicates;  // (object storage, key)

    [[nodiscard]] bool duplicated(const Json& object, const std::string& key) const;
};

// Parses `text`; on failure `error` gets the parser's message.
[[nodiscard]] bool parse_strict(std::string_view text, StrictJson& out, std::string& error);

// Field access that fails with a decode message the way the response
// decoders report it. Each throws DecodeError.
struct DecodeError {
    std::string message;
};

class FieldReader {
public:
    // The decoders consume the document: strings are moved out, not copied.
    FieldReader(const StrictJson& doc, Json& object, std::string_view what);
    // Null when absent; throws for a duplicated key.
    [[nodiscard]] Json* find(const std::string& key) const;
    [[nodiscard]] Json& required(const std::string& key) const;
    [[nodiscard]] std::string take_string(const std::string& key) const;
    // Absent and null give none.
    [[nodiscard]] std::optional<std::string> take_optional_string(const std::string& key) const;
    [[nodiscard]] std::uint32_t required_u32(const std::string& key) const;

private:
    const StrictJson& doc_;
    Json& object_;
};

[[nodiscard]] std::uint32_t as_u32(const Json& value, const std::string& key);

// A response body that does not decode, reported as the transport's decode
// failure with `detail` as its cause.
[[nodiscard]] LlmError decode_error(std::string detail);
// Moves the string out of `value`.
[[nodiscard]] std::string take_string(Json& value, const std::string& key);

}  // namespace quarn::llm
