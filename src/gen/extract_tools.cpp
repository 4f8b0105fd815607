#include "gen/extract_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/error.hpp"
#include "gen/source_tools.hpp"
#include "gen/spec_draft.hpp"

namespace quarn::gen {

namespace {

using Json = llm::Json;

Json property(const char* type, const char* description = nullptr) {
    Json schema = {{"type", type}};
    if (description != nullptr) schema["description"] = description;
    return schema;
}

Json object_schema(Json properties, std::vector<std::string> required = {}) {
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

}  // namespace

std::vector<llm::ToolDefinition> extraction_tool_definitions() {
    return {
        {"get_assignment",
         "Return the extraction assignment: groups (each = one target .quarn.md file), their source files, and the "
         "titles to use.",
         object_schema(Json::object())},
        {"read_source",
         "Read a source file relative to the project root. Reads are capped at a few tens of KB; call again with "
         "start_line / end_line if truncated.",
         object_schema({{"path", property("string", "path relative to project root")},
                        {"start_line", property("integer")},
                        {"end_line", property("integer")}},
                       {"path"})},
        {"list_source_files", "List source files matching a glob pattern under the project root.",
         object_schema({{"pattern", property("string", "glob pattern, e.g. **/*.rs")}})},
        {"validate_spec",
         "Parse a draft .quarn.md spec with the canonical parser. Returns {ok, errors}. Call this before write_spec "
         "so the grammar gate catches mistakes before disk.",
         object_schema({{"content", property("string", "full .quarn.md content")}}, {"content"})},
        {"write_spec",
         "Write a validated spec to <specs_root>/<target_path>. Re-validates before writing; refuses malformed "
         "content, paths outside specs_root, or existing files unless the run was invoked with --force. Under "
         "--dry-run, prints to stdout instead of writing.",
         object_schema({{"target_path", property("string", "Path relative to specs_root, ending in .quarn.md")},
                        {"content", property("string")}},
                       {"target_path", "content"})},
        {"report_progress", "Emit a one-line progress update to the human user.",
         object_schema({{"status", property("string")},
                        {"message", property("string")},
                        {"groups_completed", property("integer")},
                        {"groups_total", property("integer")}})},
    };
}

ExtractToolSet::ExtractToolSet(ExtractAssignment assignment, std::uint64_t read_source_limit)
    : assignment_(std::move(assignment)),
      definitions_(extraction_tool_definitions()),
      state_(std::make_shared<ToolSetState>()),
      read_source_limit_(read_source_limit) {}

llm::ToolOutput ExtractToolSet::call(const std::string& name, Json input) {
    if (name == "get_assignment") {
        return llm::ToolOutput::success(to_json(assignment_));
    }
    if (name == "read_source") {
        const std::optional<std::string> path = text_arg(input, "path");
        if (!path) return tool_error("missing required argument: path");
        const std::optional<std::uint64_t> start = count_arg(input, "start_line");
        const std::optional<std::uint64_t> end = count_arg(input, "end_line");
        return guarded_job("read_source", [&] {
            try {
                return tool_json(run_read_source(assignment_.project_root, *path, start, end, read_source_limit_));
            } catch (const Error& e) {
                return tool_error(e.what());
            }
        });
    }
    if (name == "list_source_files") {
        const std::string pattern = text_arg(input, "pattern").value_or("**/*.rs");
        return guarded_job("list", [&] { return tool_json(run_list_source_files(assignment_.project_root, pattern)); });
    }
    if (name == "validate_spec") {
        const std::optional<std::string> content = text_arg(input, "content");
        if (!content) return tool_error("missing required argument: content");
        return guarded_job("validate_spec",
                           [&] { return llm::ToolOutput::success(to_json(validate_draft_spec(*content))); });
    }
    if (name == "write_spec") return write_spec(input);
    if (name == "report_progress") {
        report_progress_line(assignment_.id, text_arg(input, "status").value_or("in_progress"),
                             text_arg(input, "message").value_or(""), count_arg(input, "groups_completed").value_or(0),
                             count_arg(input, "groups_total").value_or(0));
        return llm::ToolOutput::success(R"({"acknowledged":true})");
    }
    return tool_error(fmt::format("unknown tool: {}", name));
}

llm::ToolOutput ExtractToolSet::write_spec(const Json& input) {
    const std::optional<std::string> target = text_arg(input, "target_path");
    if (!target) return tool_error("missing required argument: target_path");
    const std::optional<std::string> content = text_arg(input, "content");
    if (!content) return tool_error("missing required argument: content");

    std::optional<WriteSpecResult> outcome;
    std::optional<std::string> failure;
    const llm::ToolOutput job = guarded_job("write_spec", [&] {
        try {
            outcome = write_spec_file(assignment_, *target, *content);
        } catch (const Error& e) {
            failure = e.what();
        }
        return llm::ToolOutput::success({});
    });
    if (job.is_error) return job;  // an unexpected failure records nothing
    if (failure) {
        state_->add_write_error(*target, *failure);
        return tool_error(*failure);
    }
    if (std::holds_alternative<SpecWritten>(*outcome) || std::holds_alternative<SpecDryRun>(*outcome)) {
        state_->add_written(*target);
    } else if (const auto* rejected = std::get_if<SpecRejected>(&*outcome)) {
        state_->add_write_error(*target, fmt::format("{}", fmt::join(rejected->errors, "; ")));
    }
    return llm::ToolOutput::success(to_json(*outcome));
}

}  // namespace quarn::gen
