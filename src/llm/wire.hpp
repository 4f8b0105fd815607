#pragma once

// Pieces shared by the two wire formats.

#include <string>

#include "llm/chat.hpp"
#include "llm/http.hpp"

namespace quarn::llm {

// Room for the body of `request`, so it is written without regrowing.
[[nodiscard]] std::size_t estimated_body_size(const CompletionRequest& request);

// Sends `post` and sorts the answer into a 2xx body, Auth (401/403) or Api.
[[nodiscard]] Result<std::string, LlmError> send_for_body(const HttpPost& post);

}  // namespace quarn::llm
