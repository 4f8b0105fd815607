#pragma once

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "spec/parser.hpp"

namespace quarn::viewer::testing {

// Specs parsed from Markdown texts, in the given order.
inline std::vector<spec::Spec> parse_specs(const std::vector<std::string_view>& texts) {
    std::vector<spec::Spec> specs;
    const spec::MarkdownParser parser;
    int n = 0;
    for (const std::string_view text : texts) {
        auto result = parser.parse_string(text, "spec" + std::to_string(n++) + ".quarn.md");
        if (!result.ok()) {
            ADD_FAILURE() << spec::join_errors(result.errors());
            continue;
        }
        specs.push_back(std::move(result).value());
    }
    return specs;
}

}  // namespace quarn::viewer::testing
