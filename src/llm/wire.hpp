#pragma once

// Pieces shared by the two wire formats.

#include <string>

#include "llm/chat.hpp"
#include "llm/http.hpp"

namespace quarn::llm {

// Compact JSON; text that is not UTF-8 is written with replacement characters.
[[nodiscard]] std::string dump_compact(const Json& value);

// The temperature as a 64-bit float (written shortest, "1.0" for whole numbers,
// null when not finite).
[[nodiscard]] Json temperature_json(float temperature);

// Sends `post` and sorts the answer into a 2xx body, Auth (401/403) or Api.
[[nodiscard]] Result<std::string, LlmError> send_for_body(const HttpPost& post);

}  // namespace quarn::llm
