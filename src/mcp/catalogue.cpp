#include "mcp/catalogue.hpp"

#include <initializer_list>
#include <string>

namespace quarn::mcp {

namespace {

using Json = common::Json;

struct Argument {
    const char* name;
    const char* type;
    const char* description;
};

Json tool(const char* name, const char* description, std::initializer_list<Argument> arguments,
          bool clause_id_required = false) {
    Json properties = Json::object();
    for (const Argument& argument : arguments) {
        Json property{{"description", argument.description}, {"type", argument.type}};
        if (std::string(argument.type) == "array") property["items"] = Json{{"type", "string"}};
        properties[argument.name] = std::move(property);
    }
    Json schema{{"properties", std::move(properties)}, {"type", "object"}};
    if (clause_id_required) schema["required"] = Json::array({"clause_id"});
    return Json{{"description", description}, {"inputSchema", std::move(schema)}, {"name", name}};
}

Json resource(const char* uri, const char* name, const char* description) {
    return Json{{"description", description}, {"mimeType", "application/json"}, {"name", name}, {"uri", uri}};
}

}  // namespace

Json tool_definitions() {
    Json tools = Json::array();
    tools.push_back(tool("quarn_run", "Run specs and return structured test results",
                         {{"spec", "string", "Optional spec name to run (runs all if omitted)"},
                          {"clause_id", "string", "Optional clause ID to run a single clause"}}));
    tools.push_back(tool("quarn_generate", "Regenerate stale or specified clause tests",
                         {{"spec", "string", "Optional spec name"},
                          {"clause_id", "string", "Optional clause ID"},
                          {"force", "boolean", "Force regeneration even if not stale"}}));
    tools.push_back(tool("quarn_check", "Validate spec syntax and return any parse errors",
                         {{"spec", "string", "Optional spec name to check (checks all if omitted)"}}));
    tools.push_back(tool("quarn_inspect", "Return generated test code for a clause",
                         {{"clause_id", "string", "The clause ID to inspect"}}, true));
    tools.push_back(tool("quarn_status", "Return spec coverage summary with clause counts by status", {}));
    tools.push_back(tool("quarn_survey", "Analyze source for uncovered behaviors",
                         {{"paths", "array", "Source paths to survey"}}));
    tools.push_back(tool("quarn_audit", "Cross-spec conflict and gap analysis", {}));
    tools.push_back(tool("quarn_blame", "Explain why a clause is failing",
                         {{"clause_id", "string", "The clause ID to blame"}}, true));
    tools.push_back(tool("quarn_bisect", "Find the breaking commit for a clause",
                         {{"clause_id", "string", "The clause ID to bisect"},
                          {"range", "string", "Optional git revision range"}},
                         true));
    return Json{{"tools", std::move(tools)}};
}

Json resource_definitions() {
    Json resources = Json::array();
    resources.push_back(resource("quarn://specs", "Spec list", "List of all spec files with clause counts"));
    resources.push_back(resource("quarn://specs/{name}", "Spec detail", "Parsed clauses for a specific spec file"));
    resources.push_back(
        resource("quarn://results/latest", "Latest results", "Results from the most recent test run"));
    resources.push_back(resource("quarn://coverage", "Coverage", "Clause coverage map"));
    resources.push_back(
        resource("quarn://manifest", "Manifest", "Current generation manifest with hashes and timestamps"));
    return Json{{"resources", std::move(resources)}};
}

}  // namespace quarn::mcp
