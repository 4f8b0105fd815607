#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "llm/agent.hpp"

// Tool definitions with their JSON input schemas, and dispatch of a call by
// exact tool name.
namespace quarn::gen {

// A JSON Schema property: {"type": type} with an optional description.
[[nodiscard]] llm::Json schema_property(std::string_view type, std::string_view description = {});
// {"type":"object","properties":...} with "required" when any is named.
[[nodiscard]] llm::Json object_schema(llm::Json properties, const std::vector<std::string>& required = {});

// Tools by exact name, offered in the order they were added.
class ToolRegistry {
public:
    using Handler = std::function<llm::ToolOutput(const llm::Json& input)>;

    void add(std::string name, std::string description, llm::Json input_schema, Handler handler);
    [[nodiscard]] const std::vector<llm::ToolDefinition>& definitions() const { return definitions_; }
    // The handler of `name`, else the error "unknown tool: {}". A handler
    // that throws anyway is answered as "{job} task panicked: {what}".
    [[nodiscard]] llm::ToolOutput call(const std::string& name, const llm::Json& input) const;

private:
    std::vector<llm::ToolDefinition> definitions_;
    std::vector<Handler> handlers_;
};

// A tool body's expected failure: a quarn::Error it throws becomes the error
// output with its message (anything else is left to guarded_job).
template <class Body>
[[nodiscard]] llm::ToolOutput with_model_errors(Body&& body) {
    try {
        return body();
    } catch (const Error& e) {
        return llm::ToolOutput::error(e.what());
    }
}

}  // namespace quarn::gen
