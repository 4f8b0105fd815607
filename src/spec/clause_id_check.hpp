#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The one rule for clause identifiers that arrive from outside (a command's
// argument, an MCP request, a model's tool call) and become a path below a
// test directory.
namespace quarn::spec {

// Why an identifier cannot name a test file, in the order the checks run.
enum class ClauseIdFault : std::uint8_t {
    EmptyPart,    // "a::::b", a leading or trailing "::", or the empty identifier
    DotPart,      // a part that is "." or ".."
    Slash,        // a part holding "/" (an absolute path included)
    ControlChar,  // NUL or another control character: no real clause id has one
};

// The first fault of `clause_id`, parts checked left to right and each part's
// bytes in order; none when every "::"-separated part is a plain name.
[[nodiscard]] std::optional<ClauseIdFault> clause_id_fault(std::string_view clause_id);

// The "::"-separated parts (views into `clause_id`), unchecked.
[[nodiscard]] std::vector<std::string_view> clause_id_parts(std::string_view clause_id);

}  // namespace quarn::spec
