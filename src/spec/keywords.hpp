#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/time.hpp"
#include "spec/model.hpp"

namespace quarn::spec {

// What the text of a bold run in a list item reads as.
struct KeywordParsed {
    Keyword keyword = Keyword::Must;
    bool pending = false;
    std::optional<common::Duration> duration;  // MustBy only, when valid
    friend bool operator==(const KeywordParsed&, const KeywordParsed&) = default;
};
struct NotAKeyword {
    friend bool operator==(const NotAKeyword&, const NotAKeyword&) = default;
};
struct KeywordError {
    std::string message;
    friend bool operator==(const KeywordError&, const KeywordError&) = default;
};
using KeywordParse = std::variant<KeywordParsed, NotAKeyword, KeywordError>;

// Pure function of the bold text: keywords in any letter case (full Unicode
// upper-casing), an optional PENDING prefix, and a MUST BY duration.
[[nodiscard]] KeywordParse parse_keyword(std::string_view bold_text);

}  // namespace quarn::spec
