#pragma once

// Parsing of provider answers that keeps track of keys given twice in one
// object, so a decoder can refuse a duplicated field it reads.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/expected.hpp"
#include "llm/chat.hpp"

namespace quarn::llm {

// How deep a provider's answer may nest. Far beyond any real tool input; the
// code that copies, compares and writes these values recurses, so a deeper
// answer is refused as undecodable instead.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct StrictJson {
    Json root;
    std::set<std::pair<const void*, std::string>> duplicates;  // (object storage, key)

    [[nodiscard]] bool duplicated(const Json& object, const std::string& key) const;
};

struct StrictJsonError {
    std::string message;    // the parser's
    bool too_deep = false;  // the parse stopped at the nesting limit
};

// Parses `text`, nested at most kMaxJsonDepth deep.
[[nodiscard]] common::Expected<StrictJson, StrictJsonError> parse_strict(std::string_view text);

// Field access that fails with a decode message the way the response
// decoders report it. Each throws DecodeError.
struct DecodeError {
    std::string message;
};

// Errors name the member by its path from the body's root and say what was
// expected and what came: "usage.output_tokens: expected an integer from 0
// to 4294967295, got a string", "content[0].id: missing".
class FieldReader {
public:
    // The decoders consume the document: strings are moved out, not copied.
    // `path` is the object's own path ("" for the root).
    FieldReader(const StrictJson& doc, Json& object, std::string path);
    // Null when absent; throws for a duplicated key.
    [[nodiscard]] Json* find(const std::string& key) const;
    [[nodiscard]] Json& required(const std::string& key) const;
    [[nodiscard]] std::string take_string(const std::string& key) const;
    // Absent and null give none.
    [[nodiscard]] std::optional<std::string> take_optional_string(const std::string& key) const;
    // Absent and null give 0.
    [[nodiscard]] std::uint32_t count(const std::string& key) const;
    // Must be present; null gives 0.
    [[nodiscard]] std::uint32_t required_count(const std::string& key) const;
    // The path of member `key`.
    [[nodiscard]] std::string path(const std::string& key) const;

private:
    const StrictJson& doc_;
    Json& object_;
    std::string path_;
};

// `path` names the value in the error.
[[nodiscard]] std::uint32_t as_u32(const Json& value, const std::string& path);
// What a value is, for an error: "a string", "null", "the integer -2".
[[nodiscard]] std::string json_kind(const Json& value);
// "choices" and 0 give "choices[0]".
[[nodiscard]] std::string element_path(const std::string& array_path, std::size_t index);

// A response body that does not decode: an invalid response whose text is
// `detail`, the member that failed and why.
[[nodiscard]] LlmError decode_error(std::string detail);
// Moves the string out of `value`; `path` names it in the error.
[[nodiscard]] std::string take_string(Json& value, const std::string& path);

}  // namespace quarn::llm
