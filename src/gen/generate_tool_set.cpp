/*
 * Builds the seven tools of a test-generation agent in a ToolRegistry and answers calls by
 * dispatching on the tool name. The constructor registers each tool with its JSON schema and a
 * lambda that captures `this`, so every call reaches this object's assignment, manifest handle,
 * read limit and state. write_test and write_tests_batch check their arguments, hand the work to
 * the writer functions inside guarded_job, and record each clause's outcome in state_, which
 * snapshot() and state() expose. check_compiles and the reading tools leave state_ untouched.
 */
#include "gen/generate_tool_set.hpp"

#include <utility>

#include "common/error.hpp"
#include "common/json.hpp"
#include "gen/compile_check.hpp"
#include "gen/generated_file_writer.hpp"
#include "gen/source_tools.hpp"

namespace quarn::gen {
namespace {

// Each element of the write_tests_batch "tests" array must be an object with both clause_id and
// code as strings, the same arguments write_test takes.
llm::Json write_test_item_schema() {
    llm::Json properties = llm::Json::object();
    properties["clause_id"] = schema_property("string");
    properties["code"] = schema_property("string");
    return object_schema(std::move(properties), {"clause_id", "code"});
}

}  // namespace

GenerateToolSet::GenerateToolSet(GenerateAssignment assignment, ManifestHandle manifest,
                                 std::filesystem::path manifest_path, std::uint64_t read_source_limit)
    : assignment_(std::move(assignment)),
      manifest_(std::move(manifest)),
      manifest_path_(std::move(manifest_path)),
      read_source_limit_(read_source_limit) {
    // get_assignment has no properties and nothing required, so any input is accepted and ignored.
    registry_.add("get_assignment",
                  "Return the agent's assignment: the clauses to generate tests for, plus metadata about the "
                  "project and target language.",
                  object_schema(llm::Json::object()),
                  [this](const llm::Json&) { return tool_json(to_json(assignment_)); });

    // Only path is required; start_line and end_line may be left out, and they let the model read
    // a window of a file that came back truncated.
    llm::Json read_properties = llm::Json::object();
    read_properties["path"] = schema_property("string", "path relative to project root");
    read_properties["start_line"] = schema_property("integer", "1-based inclusive start line. Optional.");
    read_properties["end_line"] = schema_property("integer", "1-based inclusive end line. Optional.");
    registry_.add("read_source",
                  "Read a source file relative to the project root. Use this to understand the code under test "
                  "before generating assertions against it. Reads are capped at a few tens of KB; if `truncated: "
                  "true` comes back, call again with `start_line` / `end_line` to read a specific window.",
                  object_schema(std::move(read_properties), {"path"}), [this](const llm::Json& input) {
                      // read_source_limit_ is the byte cap given at construction, applied to every
                      // read of this agent.
                      return call_read_source(input, assignment_.project_root, read_source_limit_);
                  });

    // No property is passed as required here, so a call without a pattern still matches the
    // schema.
    llm::Json list_properties = llm::Json::object();
    list_properties["pattern"] = schema_property("string", "glob pattern");
    registry_.add("list_source_files",
                  "List source files matching a glob pattern (e.g. \"**/*.rs\") under the project root.",
                  object_schema(std::move(list_properties)),
                  [this](const llm::Json& input) { return call_list_source_files(input, assignment_.project_root); });

    llm::Json write_properties = llm::Json::object();
    write_properties["clause_id"] = schema_property("string");
    write_properties["code"] = schema_property("string");
    registry_.add("write_test",
                  "Write a single test for a clause. The code should be one #[test] fn (Rust) plus its preceding "
                  "doc comment. Multiple clauses in the same subsection share a file; this primitive merges by "
                  "function name.",
                  object_schema(std::move(write_properties), {"clause_id", "code"}),
                  [this](const llm::Json& input) { return write_test(input); });

    // The array schema gets its element schema set afterwards, so each batch entry is checked as
    // an object rather than left untyped.
    llm::Json tests = schema_property("array");
    tests["items"] = write_test_item_schema();
    llm::Json batch_properties = llm::Json::object();
    batch_properties["tests"] = std::move(tests);
    registry_.add("write_tests_batch", "Write multiple tests in one call. Returns per-test success/failure.",
                  object_schema(std::move(batch_properties), {"tests"}),
                  [this](const llm::Json& input) { return write_tests_batch(input); });

    // Same pattern as for tests: an array whose items are strings.
    llm::Json ids = schema_property("array");
    ids["items"] = schema_property("string");
    llm::Json check_properties = llm::Json::object();
    check_properties["clause_ids"] = std::move(ids);
    registry_.add("check_compiles",
                  "Compile-check the test files for the given clause ids. Use this after writing to catch syntax "
                  "errors before reporting completion.",
                  object_schema(std::move(check_properties), {"clause_ids"}),
                  [this](const llm::Json& input) { return check_compiles(input); });

    llm::Json progress_properties = llm::Json::object();
    progress_properties["status"] = schema_property("string");
    progress_properties["message"] = schema_property("string");
    progress_properties["clauses_completed"] = schema_property("integer");
    progress_properties["clauses_total"] = schema_property("integer");
    registry_.add(
        "report_progress", "Emit a progress line to the human user. Optional but encouraged for long-running batches.",
        object_schema(std::move(progress_properties)), [this](const llm::Json& input) {
            // Each missing field takes a default: status "in_progress", an empty message and
            // counts of 0, so {"message":"half"} reports in_progress with 0 of 0. The tool always
            // answers with a fixed acknowledgement.
            report_progress_line(assignment_.id,
                                 common::json_member_value<std::string>(input, "status").value_or("in_progress"),
                                 common::json_member_value<std::string>(input, "message").value_or(""),
                                 common::json_member_value<std::uint64_t>(input, "clauses_completed").value_or(0),
                                 common::json_member_value<std::uint64_t>(input, "clauses_total").value_or(0));
            return llm::ToolOutput::success(R"({"acknowledged":true})");
        });
}

// Returns the registry's definitions, one for each tool registered in the constructor.
std::vector<llm::ToolDefinition> GenerateToolSet::definitions() const { return registry_.definitions(); }

// An unknown name is left to the registry to answer.
llm::ToolOutput GenerateToolSet::call(const std::string& name, const llm::Json& input) {
    return registry_.call(name, input);
}

// Both arguments are checked before any work starts, so a missing one returns an error and records
// nothing in state_.
llm::ToolOutput GenerateToolSet::write_test(const llm::Json& input) {
    const auto clause_id = common::json_member_value<std::string>(input, "clause_id");
    if (!clause_id) return tool_error("missing required argument: clause_id");
    const auto code = common::json_member_value<std::string>(input, "code");
    if (!code) return tool_error("missing required argument: code");
    return guarded_job("write_test", [&] {
        try {
            // Only a successful run marks the clause as written; an Error thrown here is recorded
            // against the clause with its message and also returned to the model. Any other
            // exception type is not caught in this lambda.
            const auto result = run_write_test(assignment_, manifest_, manifest_path_, *clause_id, *code);
            state_.add_written(*clause_id);
            return tool_json(result);
        } catch (const Error& e) {
            state_.add_write_error(*clause_id, e.what());
            return tool_error(e.what());
        }
    });
}

// The whole batch is validated before anything is written. With three tests where the second lacks
// code, the call fails and none of the three is written.
llm::ToolOutput GenerateToolSet::write_tests_batch(const llm::Json& input) {
    const llm::Json* tests = common::json_member(input, "tests", common::JsonType::Array);
    if (tests == nullptr) return tool_error("missing required argument: tests (array)");
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(tests->size());
    for (const llm::Json& test : *tests) {
        auto clause_id = common::json_member_value<std::string>(test, "clause_id");
        if (!clause_id) return tool_error("each test must have clause_id");
        auto code = common::json_member_value<std::string>(test, "code");
        if (!code) return tool_error("each test must have code");
        // The pairs keep the input order, so the entries that come back line up one for one with
        // the model's tests.
        pairs.emplace_back(std::move(*clause_id), std::move(*code));
    }
    return guarded_job("batch write", [&] {
        const std::vector<BatchWriteEntry> entries =
            run_write_tests_batch(assignment_, manifest_, manifest_path_, pairs);
        // Each entry ends in exactly one of the two records, so one failed test does not hide the
        // ones written beside it.
        for (const auto& entry : entries) {
            if (entry.error) {
                state_.add_write_error(entry.clause_id, *entry.error);
            } else {
                state_.add_written(entry.clause_id);
            }
        }
        return tool_json(batch_write_json(entries));
    });
}

// The method is const and records nothing in state_, because compiling writes no test.
llm::ToolOutput GenerateToolSet::check_compiles(const llm::Json& input) const {
    const llm::Json* ids = common::json_member(input, "clause_ids", common::JsonType::Array);
    if (ids == nullptr) return tool_error("missing required argument: clause_ids (array)");
    std::vector<std::string> kept;
    for (const llm::Json& id : *ids) {
        // Ids that are not strings are dropped without an error, so ["a", 3] checks only "a".
        if (id.is_string()) kept.push_back(id.get<std::string>());
    }
    return guarded_job("check_compiles", [&] {
        return tool_json(run_check_compiles(assignment_.test_dir, assignment_.target_language, kept));
    });
}

}  // namespace quarn::gen
