#include "mcp/catalogue.hpp"

#include <string_view>

#include "mcp/tools.hpp"

namespace quarn::mcp {

namespace {

using Json = common::Json;

Json tool_definition(const Tool& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const ToolArgument& argument : tool.arguments) {
        Json property{{"description", argument.description}, {"type", argument.type}};
        if (std::string_view(argument.type) == "array") property["items"] = Json{{"type", "string"}};
        properties[argument.name] = std::move(property);
        if (argument.required) required.push_back(argument.name);
    }
    Json schema{{"properties", std::move(properties)}, {"type", "object"}};
    if (!required.empty()) schema["required"] = std::move(required);
    return Json{{"description", tool.description}, {"inputSchema", std::move(schema)}, {"name", tool.name}};
}

Json resource(const char* uri, const char* name, const char* description) {
    return Json{{"description", description}, {"mimeType", "application/json"}, {"name", name}, {"uri", uri}};
}

}  // namespace

Json tool_definitions() {
    Json tools = Json::array();
    for (const Tool& tool : registered_tools()) tools.push_back(tool_definition(tool));
    return Json{{"tools", std::move(tools)}};
}

Json resource_definitions() {
    Json resources = Json::array();
    resources.push_back(resource("quarn://specs", "Spec list", "List of all spec files with clause counts"));
    resources.push_back(resource("quarn://specs/{name}", "Spec detail", "Parsed clauses for a specific spec file"));
    resources.push_back(resource("quarn://results/latest", "Latest results", "Results from the most recent test run"));
    resources.push_back(resource("quarn://coverage", "Coverage", "Clause coverage map"));
    resources.push_back(
        resource("quarn://manifest", "Manifest", "Current generation manifest with hashes and timestamps"));
    return Json{{"resources", std::move(resources)}};
}

}  // namespace quarn::mcp
