#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"

namespace quarn::spec {

// What the line-based header pass finds before the first section heading.
struct HeaderInfo {
    std::optional<std::string> title;
    Metadata metadata;
};

// Reads the "# " title line and the context:, source:, schema: and requires:
// lines after it, up to the first "## " or "### " line. Never fails.
[[nodiscard]] HeaderInfo read_header(std::string_view text);

// Splits at every ",", trims each part, drops empty parts.
[[nodiscard]] std::vector<std::string> split_value_list(std::string_view value);

// The references of one `requires:` value: every "[label](target)" link, and
// every comma-separated part without a link as a plain path. Empty when the
// value holds neither.
[[nodiscard]] std::vector<SpecRef> parse_requires(std::string_view value);

}  // namespace quarn::spec
