#pragma once

// Steps of a fake model's script for the generate and extract tests: answers
// that call tools, the tool results an agent sent back, and the test name
// generation gives a clause.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_model_server.hpp"

namespace quarn::e2e {

// One tool-use answer calling each [name, input] pair in order.
inline quarn::testing::ScriptStep tools(std::vector<nlohmann::json> calls) {
    nlohmann::json list = nlohmann::json::array();
    int n = 0;
    for (nlohmann::json& call : calls) {
        list.push_back({{"id", "toolu_" + std::to_string(++n)}, {"name", call[0]}, {"input", call[1]}});
    }
    return quarn::testing::ScriptStep::from_json(
        {{"reply",
          {{"tool_calls", list}, {"stop", "tool_use"}, {"usage", {{"input_tokens", 50}, {"output_tokens", 10}}}}}});
}

inline quarn::testing::ScriptStep tool(const std::string& name, nlohmann::json input) {
    return tools({nlohmann::json::array({name, std::move(input)})});
}

// The tool results the agent sent back in a request, in order.
inline std::vector<nlohmann::json> tool_results(const quarn::testing::RecordedRequest& request) {
    std::vector<nlohmann::json> results;
    const nlohmann::json body = request.body_json();
    const nlohmann::json& last = body["messages"].back();
    for (const nlohmann::json& block : last["content"]) {
        if (block.value("type", "") == "tool_result") results.push_back(block);
    }
    return results;
}

inline std::string test_name(std::string id) {
    for (std::size_t at = 0; (at = id.find("::", at)) != std::string::npos;) id.replace(at, 2, "__");
    return "test_" + id;
}

}  // namespace quarn::e2e
