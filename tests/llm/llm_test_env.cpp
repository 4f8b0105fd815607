/*
 * Registers LlmEnvironment with GoogleTest, so its SetUp runs once before this binary's tests.
 */
#include "llm/llm_test_env.hpp"

namespace {
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new quarn::llm::testing::LlmEnvironment);
}
