#pragma once

// Pieces shared by the two wire formats.

#include <string>

#include "llm/chat.hpp"
#include "llm/http.hpp"

namespace quarn::llm {

// Room for the body of `request`, so it is written without regrowing.
[[nodiscard]] std::size_t estimated_body_size(const CompletionRequest& request);

// Sends `post` and sorts the answer into a 2xx body, Auth (401/403) or Api
// (with what the headers say about retrying).
[[nodiscard]] common::Expected<std::string, LlmError> send_for_body(const HttpPost& post);

// `result` without the keys `post` sent, wherever the answer put them: an
// error's texts, the word the model stopped with, its refusal, its text and
// the inputs of its tool calls (which end up on screen and in files; there
// only a key of 20 bytes or more, since a short placeholder key is no secret
// and may well be a word of the code).
[[nodiscard]] CompletionResult without_secrets(CompletionResult result, const HttpPost& post);

// Empty or only white space: a text block the Anthropic API refuses.
[[nodiscard]] bool is_blank_text(std::string_view text);

// The error a 200 answer reports in place of a result, as OpenRouter does:
// {"code": N, "message": ...} is status N, retried as that status would be.
[[nodiscard]] LlmError reported_error(const Json& error);

// `text` with control characters replaced, for a model's words quoted in an error.
[[nodiscard]] std::string without_controls(std::string_view text);

}  // namespace quarn::llm
