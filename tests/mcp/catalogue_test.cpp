#include "mcp/catalogue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::mcp {
namespace {

using Json = nlohmann::json;

TEST(Catalogue, NineToolsInOrderWithTheirSchemas) {
    const Json tools = tool_definitions()["tools"];
    std::vector<std::string> names;
    for (const Json& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"quarn_run", "quarn_generate", "quarn_check", "quarn_inspect", "quarn_status",
                                        "quarn_survey", "quarn_audit", "quarn_blame", "quarn_bisect"}));
    EXPECT_EQ(tools[0].dump(),
              R"({"description":"Run specs and return structured test results","inputSchema":{"properties":{)"
              R"("clause_id":{"description":"Optional clause ID to run a single clause","type":"string"},)"
              R"j("spec":{"description":"Optional spec name to run (runs all if omitted)","type":"string"}},)j"
              R"("type":"object"},"name":"quarn_run"})");
    EXPECT_EQ(tools[4]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(tools[6]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(tools[5]["inputSchema"]["properties"]["paths"].dump(),
              R"({"description":"Source paths to survey","items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(tools[1]["inputSchema"]["properties"]["force"]["type"], "boolean");
    for (const Json& tool : tools) {
        const bool required =
            tool["name"] == "quarn_inspect" || tool["name"] == "quarn_blame" || tool["name"] == "quarn_bisect";
        EXPECT_EQ(tool["inputSchema"].contains("required"), required) << tool["name"];
        if (required) {
            EXPECT_EQ(tool["inputSchema"]["required"].dump(), R"(["clause_id"])");
        }
    }
    EXPECT_EQ(tool_definitions().dump(), tool_definitions().dump());
}

TEST(Catalogue, FiveResources) {
    EXPECT_EQ(resource_definitions().dump(),
              R"({"resources":[)"
              R"({"description":"List of all spec files with clause counts","mimeType":"application/json",)"
              R"("name":"Spec list","uri":"quarn://specs"},)"
              R"({"description":"Parsed clauses for a specific spec file","mimeType":"application/json",)"
              R"("name":"Spec detail","uri":"quarn://specs/{name}"},)"
              R"({"description":"Results from the most recent test run","mimeType":"application/json",)"
              R"("name":"Latest results","uri":"quarn://results/latest"},)"
              R"({"description":"Clause coverage map","mimeType":"application/json","name":"Coverage",)"
              R"("uri":"quarn://coverage"},)"
              R"({"description":"Current generation manifest with hashes and timestamps",)"
              R"("mimeType":"application/json","name":"Manifest","uri":"quarn://manifest"}]})");
}

}  // namespace
}  // namespace quarn::mcp
