/*
 * Builds the tool set an extraction agent calls. The constructor registers six named tools, each
 * with a description, a JSON input schema and a handler, and call forwards every request to that
 * registry by name. Handlers that capture this read the owned assignment and read limit, so the
 * object must stay where it was built while tools can run. write_spec records every outcome in the
 * tool set's state, which the orchestrator takes through state().
 */
#include "gen/extract_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "gen/source_tools.hpp"
#include "gen/spec_draft.hpp"

namespace quarn::gen {

ExtractToolSet::ExtractToolSet(ExtractAssignment assignment, std::uint64_t read_source_limit)
    : assignment_(std::move(assignment)), read_source_limit_(read_source_limit) {
    using llm::Json;
    // Takes no arguments and returns the stored assignment's JSON unchanged, so the agent sees the
    // groups and paths exactly as planned.
    registry_.add("get_assignment",
                  "Return the extraction assignment: groups (each = one target .quarn.md file), their source files, "
                  "and the titles to use.",
                  object_schema(Json::object()),
                  [this](const Json&) { return llm::ToolOutput::success(to_json(assignment_)); });
    // Both file tools resolve paths against the assignment's project root, not the specs root, and
    // every read uses the configured limit.
    registry_.add("read_source",
                  "Read a source file relative to the project root. Reads are capped at a few tens of KB; call again "
                  "with start_line / end_line if truncated.",
                  object_schema({{"path", schema_property("string", "path relative to project root")},
                                 {"start_line", schema_property("integer")},
                                 {"end_line", schema_property("integer")}},
                                {"path"}),
                  [this](const Json& input) {
                      return call_read_source(input, assignment_.project_root, read_source_limit_);
                  });
    registry_.add("list_source_files", "List source files matching a glob pattern under the project root.",
                  object_schema({{"pattern", schema_property("string", "glob pattern, e.g. **/*.rs")}}),
                  [this](const Json& input) { return call_list_source_files(input, assignment_.project_root); });
    // Captures nothing: validation only parses the draft, touching neither disk nor the recorded
    // state.
    registry_.add("validate_spec",
                  "Parse a draft .quarn.md spec with the canonical parser. Returns {ok, errors}. Call this before "
                  "write_spec so the grammar gate catches mistakes before disk.",
                  object_schema({{"content", schema_property("string", "full .quarn.md content")}}, {"content"}),
                  [](const Json& input) {
                      const std::optional<std::string> content =
                          common::json_member_value<std::string>(input, "content");
                      // An absent content argument gives an error output instead of a validation
                      // result.
                      if (!content) return tool_error("missing required argument: content");
                      return llm::ToolOutput::success(to_json(validate_draft_spec(*content)));
                  });
    registry_.add("write_spec",
                  "Write a validated spec to <specs_root>/<target_path>. Re-validates before writing; refuses "
                  "malformed content, paths outside specs_root, or existing files unless the run was invoked with "
                  "--force. Under --dry-run, prints to stdout instead of writing.",
                  object_schema({{"target_path",
                                  schema_property("string", "Path relative to specs_root, ending in .quarn.md")},
                                 {"content", schema_property("string")}},
                                {"target_path", "content"}),
                  [this](const Json& input) { return write_spec(input); });
    // Every argument is optional, defaulting to "in_progress", an empty message and zero counts;
    // the reply is the same acknowledgement whatever is sent.
    registry_.add("report_progress", "Emit a one-line progress update to the human user.",
                  object_schema({{"status", schema_property("string")},
                                 {"message", schema_property("string")},
                                 {"groups_completed", schema_property("integer")},
                                 {"groups_total", schema_property("integer")}}),
                  [this](const Json& input) {
                      report_progress_line(
                          assignment_.id,
                          common::json_member_value<std::string>(input, "status").value_or("in_progress"),
                          common::json_member_value<std::string>(input, "message").value_or(""),
                          common::json_member_value<std::uint64_t>(input, "groups_completed").value_or(0),
                          common::json_member_value<std::uint64_t>(input, "groups_total").value_or(0));
                      return llm::ToolOutput::success(R"({"acknowledged":true})");
                  });
}

// Every tool call goes through the registry, which matches the name and runs the handler.
llm::ToolOutput ExtractToolSet::call(const std::string& name, const llm::Json& input) {
    return registry_.call(name, input);
}

// Only the body runs guarded (by the registry); the record is written once
// the body has answered, so a body that fails unexpectedly records nothing.
llm::ToolOutput ExtractToolSet::write_spec(const llm::Json& input) {
    // Arguments are checked before any write, target_path first, so a call missing both reports
    // target_path.
    const std::optional<std::string> target = common::json_member_value<std::string>(input, "target_path");
    if (!target) return tool_error("missing required argument: target_path");
    const std::optional<std::string> content = common::json_member_value<std::string>(input, "content");
    if (!content) return tool_error("missing required argument: content");

    WriteSpecResult outcome;
    // Only Error is caught here; it is recorded under the target and becomes a tool error, while
    // any other exception goes to the registry's guard with nothing recorded.
    try {
        outcome = write_spec_file(assignment_, *target, *content);
    } catch (const Error& e) {
        state_.add_write_error(*target, e.what());
        return tool_error(e.what());
    }
    // A dry run's record lists the same targets as a real write; an outcome that is none of the
    // three handled alternatives is returned without any record.
    if (std::holds_alternative<SpecWritten>(outcome) || std::holds_alternative<SpecDryRun>(outcome)) {
        state_.add_written(*target);
    } else if (const auto* rejected = std::get_if<SpecRejected>(&outcome)) {
        // All rejection messages go into one record, joined with "; ".
        state_.add_write_error(*target, fmt::format("{}", fmt::join(rejected->errors, "; ")));
    }
    // Rejections come back as a successful output carrying the outcome's JSON, so the agent can
    // read the errors and revise; only a thrown Error becomes a tool error.
    return llm::ToolOutput::success(to_json(outcome));
}

}  // namespace quarn::gen
