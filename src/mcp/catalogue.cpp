/*
 * Builds the catalogue answers from the tool and resource registries. Each registered tool becomes
 * a name, a description and an input schema, and each resource becomes a name, a description, a
 * URI and a JSON MIME type. Entries are collected in registry order under "tools" or "resources".
 */
#include "mcp/catalogue.hpp"

#include <string_view>

#include "common/json.hpp"
#include "mcp/resources.hpp"
#include "mcp/tools.hpp"

namespace quarn::mcp {

namespace {

Json tool_definition(const Tool& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const ToolArgument& argument : tool.arguments) {
        Json property{{"description", argument.description}, {"type", argument.type}};
        // An array argument is always declared as a list of strings; no other item type is
        // expressed.
        if (std::string_view(argument.type) == "array") property["items"] = Json{{"type", "string"}};
        properties[argument.name] = std::move(property);
        if (argument.required) required.push_back(argument.name);
    }
    Json schema{{"properties", std::move(properties)}, {"type", "object"}};
    // The required list is left out entirely when no argument is required, rather than sent empty.
    if (!required.empty()) schema["required"] = std::move(required);
    return Json{{"description", tool.description}, {"inputSchema", std::move(schema)}, {"name", tool.name}};
}

Json resource_definition(const Resource& resource) {
    return Json{{"description", resource.description},
                {"mimeType", "application/json"},
                {"name", resource.name},
                {"uri", resource.uri}};
}

}  // namespace

Json tool_definitions() {
    Json tools = Json::array();
    for (const Tool& tool : registered_tools()) tools.push_back(tool_definition(tool));
    return Json{{"tools", std::move(tools)}};
}

Json resource_definitions() {
    Json resources = Json::array();
    for (const Resource& resource : registered_resources()) resources.push_back(resource_definition(resource));
    return Json{{"resources", std::move(resources)}};
}

}  // namespace quarn::mcp
