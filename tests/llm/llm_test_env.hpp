/*
 * Prepares the process for the LLM tests. GoogleTest runs LlmEnvironment::SetUp once before any
 * test: it initializes HTTP, then unsets both spellings of every proxy variable. Tests that set
 * proxies call clear_proxy_variables again afterwards.
 */
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "llm/http.hpp"

namespace quarn::llm::testing {

// Proxy variables would send loopback test traffic elsewhere.
inline void clear_proxy_variables() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

class LlmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        init_http();
        clear_proxy_variables();
    }
};

}  // namespace quarn::llm::testing
