#include "gen/tool_registry.hpp"

#include <fmt/format.h>

#include "gen/tool_support.hpp"

namespace quarn::gen {

llm::Json schema_property(std::string_view type, std::string_view description) {
    llm::Json property = llm::Json::object();
    property["type"] = type;
    if (!description.empty()) property["description"] = description;
    return property;
}

llm::Json object_schema(llm::Json properties, const std::vector<std::string>& required) {
    llm::Json schema = llm::Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (!required.empty()) schema["required"] = required;
    return schema;
}

void ToolRegistry::add(std::string name, std::string description, llm::Json input_schema, Handler handler) {
    definitions_.push_back(llm::ToolDefinition{std::move(name), std::move(description), std::move(input_schema)});
    handlers_.push_back(std::move(handler));
}

llm::ToolOutput ToolRegistry::call(const std::string& name, const llm::Json& input) const {
    for (std::size_t i = 0; i < definitions_.size(); ++i) {
        if (definitions_[i].name == name) return guarded_job(name, [&] { return handlers_[i](input); });
    }
    return tool_error(fmt::format("unknown tool: {}", name));
}

}  // namespace quarn::gen
