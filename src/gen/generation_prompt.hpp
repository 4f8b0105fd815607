#pragma once

#include <string>
#include <string_view>

#include "gen/assignment.hpp"

namespace quarn::gen {

// The system prompt of a test-generation agent: its role, the source files to
// read (or TDD mode), its tools, the test file layout and naming rules, and a
// hint for the target language. It holds no clause text.
[[nodiscard]] std::string build_generation_prompt(const GenerateAssignment& assignment);

// The conversation's opening user message.
[[nodiscard]] std::string generation_first_message(std::string_view assignment_id);

}  // namespace quarn::gen
