// The extraction tool set: definitions, lenient arguments, and how each
// write_spec outcome is answered and recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gen/extract_tools.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

namespace fs = std::filesystem;
using llm::Json;
using test_support::TempDir;

// A draft that passes validation.
const std::string kDraft = "# Api\n\n## Users\n\n- **MUST** answer 404 for an unknown user\n";
const std::string kBadDraft = "# Api\n\n## Users\n\n- **MUST BY** soon\n";

// Everything written to standard error while `body` runs.
template <class Body>
std::string stderr_of(Body&& body) {
    // Flushes first so output already buffered before the call does not end up in the capture
    // file.
    std::fflush(stderr);
    TempDir dir;
    const fs::path file = dir.path() / "err";
    // Keeps the original descriptor so standard error can be restored afterwards.
    const int saved = ::dup(STDERR_FILENO);
    std::FILE* sink = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(sink), STDERR_FILENO);
    body();
    // Flushes again so everything `body` buffered reaches the file before descriptor 2 is pointed
    // back.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The sink is closed only after restoring, so the file can then be read complete.
    std::fclose(sink);
    return test_support::read_text(file);
}

class ExtractTools : public ::testing::Test {
protected:
    // Builds a fresh assignment from the temp dir. The specs root dir/quarn does not exist until a
    // test creates it, which the dry-run test relies on.
    ExtractAssignment assignment(bool dry_run = false) const {
        ExtractAssignment a;
        a.id = "extract_2";
        a.project_root = dir.path().string();
        a.config_path = (dir.path() / "quarn.toml").string();
        a.specs_root = (dir.path() / "quarn").string();
        a.dry_run = dry_run;
        a.groups = {{"Api", "api.quarn.md", {"src/api/users.py"}}};
        return a;
    }
    TempDir dir;
};

TEST_F(ExtractTools, DefinitionsInOrderWithTheirSchemas) {
    // The six definitions, in the order the model is offered them.
    const std::vector<llm::ToolDefinition> defs = ExtractToolSet(assignment(), 65536).definitions();
    ASSERT_EQ(defs.size(), 6u);
    std::vector<std::string> names;
    for (const auto& d : defs) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"get_assignment", "read_source", "list_source_files", "validate_spec",
                                               "write_spec", "report_progress"}));
    // `dump` is compact and lists keys alphabetically, as the expected strings show.
    EXPECT_EQ(defs[0].input_schema.dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(defs[1].input_schema.dump(),
              R"({"properties":{"end_line":{"type":"integer"},"path":{"description":"path relative to project root",)"
              R"("type":"string"},"start_line":{"type":"integer"}},"required":["path"],"type":"object"})");
    EXPECT_EQ(
        defs[2].input_schema.dump(),
        R"({"properties":{"pattern":{"description":"glob pattern, e.g. **/*.rs","type":"string"}},"type":"object"})");
    EXPECT_EQ(defs[3].description,
              "Parse a draft .quarn.md spec with the canonical parser. Returns {ok, errors}. Call this before "
              "write_spec so the grammar gate catches mistakes before disk.");
    EXPECT_EQ(defs[5].input_schema.dump(),
              R"({"properties":{"groups_completed":{"type":"integer"},"groups_total":{"type":"integer"},)"
              R"("message":{"type":"string"},"status":{"type":"string"}},"type":"object"})");
}

TEST_F(ExtractTools, ArgumentsThatAreMissingOrOfTheWrongType) {
    ExtractToolSet tools(assignment(), 65536);
    // For non-object input, tools with required arguments report them missing, get_assignment
    // ignores its input, and list_source_files falls back to its default pattern.
    for (const Json& input : {Json("text"), Json::array(), Json(nullptr)}) {
        EXPECT_EQ(tools.call("write_spec", input), tool_error("missing required argument: target_path"));
        EXPECT_EQ(tools.call("validate_spec", input), tool_error("missing required argument: content"));
        EXPECT_EQ(tools.call("read_source", input), tool_error("missing required argument: path"));
        EXPECT_FALSE(tools.call("get_assignment", input).is_error);
        const llm::ToolOutput listed = tools.call("list_source_files", input);
        EXPECT_THAT(listed.content, ::testing::StartsWith(R"({"pattern":"**/*.rs",)"));
    }
    // An argument of the wrong type is reported exactly like a missing one.
    EXPECT_EQ(tools.call("write_spec", {{"target_path", 7}, {"content", kDraft}}),
              tool_error("missing required argument: target_path"));
    EXPECT_EQ(tools.call("write_spec", {{"target_path", "a.quarn.md"}}),
              tool_error("missing required argument: content"));
    // Tool names are matched case-sensitively.
    EXPECT_EQ(tools.call("Write_Spec", Json::object()), tool_error("unknown tool: Write_Spec"));
    // Argument errors are answered but not recorded as write errors.
    EXPECT_EQ(tools.snapshot(), WriteRecord{});
}

TEST_F(ExtractTools, WriteOutcomesAndWhatTheyRecord) {
    dir.write("quarn/old.quarn.md", "# Old\n");
    ExtractToolSet tools(assignment(), 65536);
    // Validation failure is a successful tool call; the parse errors travel inside the JSON body.
    EXPECT_EQ(
        tools.call("validate_spec", {{"content", kBadDraft}}),
        llm::ToolOutput::success(
            R"x({"ok":false,"errors":["line 5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)"]})x"));

    const llm::ToolOutput written = tools.call("write_spec", {{"target_path", "api.quarn.md"}, {"content", kDraft}});
    EXPECT_FALSE(written.is_error);
    EXPECT_THAT(written.content, ::testing::StartsWith(R"({"status":"written",)"));
    // A draft that fails the grammar is answered as a normal result with status "rejected", not as
    // a tool error, but it is recorded as a write error.
    const llm::ToolOutput rejected =
        tools.call("write_spec", {{"target_path", "bad.quarn.md"}, {"content", kBadDraft}});
    EXPECT_FALSE(rejected.is_error);
    EXPECT_THAT(rejected.content, ::testing::StartsWith(R"({"status":"rejected",)"));
    // An existing target is answered with "skipped_exists" and left untouched, and it appears in
    // neither list.
    const llm::ToolOutput skipped = tools.call("write_spec", {{"target_path", "old.quarn.md"}, {"content", kDraft}});
    EXPECT_THAT(skipped.content, ::testing::StartsWith(R"({"status":"skipped_exists",)"));
    // A path escaping the specs root is a tool error, with the resolved root named in the message.
    const llm::ToolOutput refused = tools.call("write_spec", {{"target_path", "../x.quarn.md"}, {"content", kDraft}});
    EXPECT_TRUE(refused.is_error);
    const std::string outside =
        "target_path '../x.quarn.md' resolves outside specs_root '" + (dir.path() / "quarn").string() + "'";
    EXPECT_EQ(refused.content, outside);
    // Writing the just-written target again adds no second "api.quarn.md" to the record.
    tools.call("write_spec", {{"target_path", "api.quarn.md"}, {"content", kDraft}});

    const WriteRecord record = tools.snapshot();
    EXPECT_EQ(record.written, (std::vector<std::string>{"api.quarn.md"}));
    // Write errors keep call order and pair each target path with its message.
    EXPECT_EQ(record.write_errors,
              (std::vector<std::pair<std::string, std::string>>{
                  {"bad.quarn.md", "line 5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)"},
                  {"../x.quarn.md", outside}}));
    EXPECT_EQ(test_support::read_text(dir.path() / "quarn/old.quarn.md"), "# Old\n");
}

TEST_F(ExtractTools, DryRunRecordsEveryAcceptedDraftWithoutWriting) {
    ExtractToolSet tools(assignment(true), 65536);
    ::testing::internal::CaptureStdout();
    tools.call("write_spec", {{"target_path", "api.quarn.md"}, {"content", kDraft}});
    // Extra bytes after a valid draft, escape sequence and tab included, still pass and are echoed
    // unchanged.
    tools.call("write_spec", {{"target_path", "api.quarn.md"}, {"content", kDraft + "\x1b[31m\tx\n"}});
    const std::string out = ::testing::internal::GetCapturedStdout();
    // In dry run every accepted draft is recorded, even repeats of one path, and the specs root is
    // never created.
    EXPECT_EQ(tools.snapshot().written, (std::vector<std::string>{"api.quarn.md", "api.quarn.md"}));
    EXPECT_FALSE(fs::exists(dir.path() / "quarn"));
    // Each draft is printed under a heading naming its full would-be path, and a newline follows
    // each draft.
    const std::string heading = "# --- " + (dir.path() / "quarn/api.quarn.md").string() + " ---\n";
    // Standard output is not a terminal here: the draft arrives as written.
    EXPECT_EQ(out, heading + kDraft + "\n" + heading + kDraft + "\x1b[31m\tx\n\n");
}

TEST_F(ExtractTools, AssignmentAndProgress) {
    ExtractToolSet tools(assignment(), 65536);
    const llm::ToolOutput first = tools.call("get_assignment", Json::object());
    tools.call("write_spec", {{"target_path", "api.quarn.md"}, {"content", kDraft}});
    // The assignment answer ignores input and does not change after writes; it is exactly
    // `to_json` of the assignment.
    EXPECT_EQ(tools.call("get_assignment", {{"anything", 1}}), first);
    EXPECT_EQ(first.content, to_json(assignment()));

    const std::string err = stderr_of([&] {
        EXPECT_EQ(
            tools.call("report_progress",
                       {{"status", "drafting"}, {"message", "api"}, {"groups_completed", 2}, {"groups_total", 5}}),
            llm::ToolOutput::success(R"({"acknowledged":true})"));
        tools.call("report_progress", {{"clauses_completed", 3}, {"clauses_total", 4}, {"groups_total", -1}});
        tools.call("report_progress", "not an object");
    });
    // Each report is one standard-error line: "[agent id] status: message (completed/total)".
    // Missing fields default to "in_progress", an empty message and 0. A negative total shows as
    // 0, clause counters are ignored, and non-object input acts like an empty object.
    EXPECT_EQ(err, "  [agent extract_2] drafting: api (2/5)\n"
                   "  [agent extract_2] in_progress:  (0/0)\n"
                   "  [agent extract_2] in_progress:  (0/0)\n");
}

}  // namespace
}  // namespace quarn::gen
