/*
 * Checks the fixed tool and resource catalogues the server publishes, and the URI lookup behind
 * resource reads. tool_definitions is checked by the order of its names and by exact compact dumps
 * of chosen schemas. resource_definitions is checked by one whole dump. find_resource is run over
 * a table of URIs, each with the entry and remainder it should yield. The last test ties the
 * published list to registered_resources, so the listing and the lookup read the same entries in
 * the same order.
 */
#include "mcp/catalogue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/resources.hpp"

namespace quarn::mcp {
namespace {

using Json = nlohmann::json;

// The indexes below follow the expected name order: 0 is quarn_run, 1 quarn_generate, 4
// quarn_status, 5 quarn_survey and 6 quarn_audit.
TEST(Catalogue, NineToolsInOrderWithTheirSchemas) {
    const Json tools = tool_definitions()["tools"];
    std::vector<std::string> names;
    for (const Json& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"quarn_run", "quarn_generate", "quarn_check", "quarn_inspect", "quarn_status",
                                        "quarn_survey", "quarn_audit", "quarn_blame", "quarn_bisect"}));
    // Compact dumps list keys alphabetically, so description comes before inputSchema and name
    // comes last. The j delimiter on the third literal lets it hold the )" that follows "(runs all
    // if omitted".
    EXPECT_EQ(tools[0].dump(),
              R"({"description":"Run specs and return structured test results","inputSchema":{"properties":{)"
              R"("clause_id":{"description":"Optional clause ID to run a single clause","type":"string"},)"
              R"j("spec":{"description":"Optional spec name to run (runs all if omitted)","type":"string"}},)j"
              R"("type":"object"},"name":"quarn_run"})");
    // A tool that takes no arguments still publishes an empty properties object rather than
    // leaving it out.
    EXPECT_EQ(tools[4]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(tools[6]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(tools[5]["inputSchema"]["properties"]["paths"].dump(),
              R"({"description":"Source paths to survey","items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(tools[1]["inputSchema"]["properties"]["force"]["type"], "boolean");
    // Exactly three tools require clause_id. Every other schema must lack the required key
    // altogether, not carry an empty list.
    for (const Json& tool : tools) {
        const bool required =
            tool["name"] == "quarn_inspect" || tool["name"] == "quarn_blame" || tool["name"] == "quarn_bisect";
        EXPECT_EQ(tool["inputSchema"].contains("required"), required) << tool["name"];
        if (required) {
            EXPECT_EQ(tool["inputSchema"]["required"].dump(), R"(["clause_id"])");
        }
    }
    // Two calls must dump identically, so the catalogue comes out the same on each call.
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

// Each URI finds the entry listed for it, and a template passes on what
// follows its fixed part; nothing else is a resource.
TEST(Catalogue, AUriFindsItsOwnEntryAndATemplateHandsOnTheRest) {
    struct Case {
        std::string uri;
        const char* found;  // the entry's URI, null for none
        std::string rest;
    };
    const Case cases[] = {
        {"quarn://specs", "quarn://specs", ""},
        {"quarn://specs/Payments", "quarn://specs/{name}", "Payments"},
        {"quarn://specs/", "quarn://specs/{name}", ""},
        {"quarn://specs/{name}", "quarn://specs/{name}", "{name}"},
        {"quarn://results/latest", "quarn://results/latest", ""},
        {"quarn://coverage", "quarn://coverage", ""},
        {"quarn://manifest", "quarn://manifest", ""},
        {"quarn://spec", nullptr, ""},
        {"quarn://Specs", nullptr, ""},
        {"quarn://results", nullptr, ""},
        {"quarn://coverage/x", nullptr, ""},
        {"quarn://manifest ", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Seeded with a non-empty value, so an exact match has to clear it. For misses the value
        // is not checked.
        std::string_view rest = "unchanged";
        const Resource* resource = find_resource(c.uri, rest);
        if (c.found == nullptr) {
            EXPECT_EQ(resource, nullptr) << c.uri;
            continue;
        }
        ASSERT_NE(resource, nullptr) << c.uri;
        EXPECT_STREQ(resource->uri, c.found) << c.uri;
        EXPECT_EQ(rest, c.rest) << c.uri;
        // Every entry that is found carries a reader to serve it.
        EXPECT_NE(resource->reader, nullptr) << c.uri;
    }
    // The list and the lookup read the one registry.
    const Json listed = resource_definitions()["resources"];
    // Same length and same order: the i-th listed URI is the i-th registered one.
    ASSERT_EQ(listed.size(), registered_resources().size());
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i]["uri"], registered_resources()[i].uri);
}

}  // namespace
}  // namespace quarn::mcp
