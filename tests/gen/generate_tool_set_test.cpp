/*
 * Checks the test-generation tool set: the offered definitions and their exact schemas, lenient
 * argument reading, and what writes produce and record. A fixture builds one assignment holding a
 * single clause, a shared manifest and a manifest path under the test directory, then wraps them
 * in a GenerateToolSet. The record kept by `snapshot` is compared after sequences of calls, so
 * call order matters within each test. A write that lands its file but cannot save the manifest
 * still counts as failed, and get_assignment answers identically throughout.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gen/generate_tool_set.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using test_support::TempDir;

struct ToolSetFixture {
    TempDir tmp;
    // A shared manifest starting empty, with a callback that ignores the string it receives.
    ManifestHandle manifest = std::make_shared<SharedManifest>(config::Manifest{}, [](const std::string&) {});
    std::filesystem::path manifest_path;
    std::unique_ptr<GenerateToolSet> tools;

    ToolSetFixture() {
        GenerateAssignment a;
        a.id = "agent_3";
        a.project_root = tmp.path().string();
        a.config_path = (tmp.path() / "quarn.toml").string();
        a.test_dir = (tmp.path() / "gen").string();
        a.target_language = "python";
        AssignmentClause c;
        c.id = "spec::sec::must_a";
        c.keyword = "MUST";
        c.content_hash = "aaaaaaaaaaaaaaaa";
        a.groups.push_back(ClauseGroup{"Spec > Sec", {c}, {}});
        manifest_path = tmp.path() / "gen" / "manifest.toml";
        // The tool set exists before src/app.py is written, and read_source still sees the file,
        // so the source is read when the tool is called.
        tools = std::make_unique<GenerateToolSet>(a, manifest, manifest_path, 65536);
        tmp.write("src/app.py", "def add(a, b):\n    return a + b\n");
    }

    llm::ToolOutput call(const std::string& name, const std::string& input) {
        // Parses the input text first, so each case can be written as a JSON literal.
        return tools->call(name, llm::Json::parse(input));
    }
};

TEST(GenerateToolSet, DefinitionsInOrderWithExactSchemas) {
    ToolSetFixture f;
    const auto defs = f.tools->definitions();
    std::vector<std::string> names;
    for (const auto& d : defs) names.push_back(d.name);
    // Seven tools, in the order the model is offered them.
    EXPECT_EQ(names, (std::vector<std::string>{"get_assignment", "read_source", "list_source_files", "write_test",
                                               "write_tests_batch", "check_compiles", "report_progress"}));
    EXPECT_EQ(defs[0].input_schema.dump(), R"({"properties":{},"type":"object"})");
    // Unlike the extraction tool set, this read_source schema describes its line bounds as 1-based
    // and inclusive.
    EXPECT_EQ(defs[1].input_schema.dump(),
              R"({"properties":{"end_line":{"description":"1-based inclusive end line. Optional.","type":"integer"},)"
              R"("path":{"description":"path relative to project root","type":"string"},)"
              R"("start_line":{"description":"1-based inclusive start line. Optional.","type":"integer"}},)"
              R"("required":["path"],"type":"object"})");
    EXPECT_EQ(defs[2].description,
              "List source files matching a glob pattern (e.g. \"**/*.rs\") under the project root.");
    EXPECT_EQ(
        defs[4].input_schema.dump(),
        R"({"properties":{"tests":{"items":{"properties":{"clause_id":{"type":"string"},"code":{"type":"string"}},)"
        R"("required":["clause_id","code"],"type":"object"},"type":"array"}},"required":["tests"],"type":"object"})");
    EXPECT_EQ(
        defs[5].input_schema.dump(),
        R"({"properties":{"clause_ids":{"items":{"type":"string"},"type":"array"}},"required":["clause_ids"],"type":"object"})");
    EXPECT_EQ(defs[6].input_schema.dump(),
              R"({"properties":{"clauses_completed":{"type":"integer"},"clauses_total":{"type":"integer"},)"
              R"("message":{"type":"string"},"status":{"type":"string"}},"type":"object"})");
}

TEST(GenerateToolSet, ArgumentsAreReadLeniently) {
    ToolSetFixture f;
    struct Case {
        const char* tool;
        const char* input;
        const char* content;
        bool is_error;
    };
    const Case cases[] = {
        {"write_test", "[1,2]", "missing required argument: clause_id", true},
        {"write_test", R"({"clause_id":"spec::sec::must_a","code":7})", "missing required argument: code", true},
        {"read_source", R"("src/app.py")", "missing required argument: path", true},
        {"read_source", R"({"path":"src/app.py","start_line":-3})",
         R"({"path":"src/app.py","content":"def add(a, b):\n    return a + b\n","total_bytes":32})", false},
        {"read_source", R"({"path":"src/app.py","start_line":2.5,"end_line":1})",
         R"({"path":"src/app.py","content":"def add(a, b):\n","total_bytes":32})", false},
        {"write_tests_batch", R"({"tests":{}})", "missing required argument: tests (array)", true},
        {"write_tests_batch",
         R"({"tests":[{"clause_id":"spec::sec::must_a","code":"x"},{"clause_id":"spec::sec::must_b"}]})",
         "each test must have code", true},
        {"write_tests_batch", R"({"tests":[{"code":"x"}]})", "each test must have clause_id", true},
        {"write_tests_batch", R"({"tests":[]})", R"({"results":[],"total":0})", false},
        {"check_compiles", R"({"clause_ids":"spec::sec::must_a"})", "missing required argument: clause_ids (array)",
         true},
        {"check_compiles", R"({"clause_ids":[]})", R"({"results":[]})", false},
        {"check_compiles", R"({"clause_ids":[3,"spec::sec::must_a"]})",
         R"({"results":[{"status":"missing","clause_id":"spec::sec::must_a","error":"file not found: )", false},
        {"report_progress", "null", R"({"acknowledged":true})", false},
        {"Write_Test", "{}", "unknown tool: Write_Test", true},
    };
    for (const auto& c : cases) {
        const auto out = f.call(c.tool, c.input);
        EXPECT_TRUE(out.content.starts_with(c.content)) << c.tool << " " << c.input << " -> " << out.content;
        EXPECT_EQ(out.is_error, c.is_error) << c.tool << " " << c.input;
    }
    // The half-valid batch wrote nothing, not even its first test.
    EXPECT_FALSE(std::filesystem::exists(f.tmp.path() / "gen" / "spec"));
    EXPECT_EQ(f.tools->snapshot(), WriteRecord{});
}

TEST(GenerateToolSet, ListingDefaultsToRustSources) {
    ToolSetFixture f;
    f.tmp.write("src/lib.rs", "");
    EXPECT_EQ(f.call("list_source_files", "{}").content, R"({"pattern":"**/*.rs","files":["src/lib.rs"],"count":1})");
}

TEST(GenerateToolSet, WritesAreRecordedAndGetAssignmentNeverChanges) {
    ToolSetFixture f;
    const std::string assignment = f.call("get_assignment", "{}").content;
    EXPECT_TRUE(assignment.starts_with(R"({"id":"agent_3","project_root":")")) << assignment;

    const auto ok =
        f.call("write_test", R"({"clause_id":"spec::sec::must_a","code":"def test_a():\n    assert True"})");
    EXPECT_FALSE(ok.is_error);
    // Clause id "spec::sec::must_a" maps to gen/spec/sec_test.py: the spec directory, then the
    // section name with the Python test suffix.
    EXPECT_EQ(ok.content, R"({"clause_id":"spec::sec::must_a","file_path":")" +
                              (f.tmp.path() / "gen/spec/sec_test.py").string() + R"(","status":"written"})");
    // A clause id whose parts would climb out of the test directory is refused as a tool error.
    const auto refused = f.call("write_test", R"({"clause_id":"..::..::must_x","code":"x"})");
    EXPECT_TRUE(refused.is_error);
    const auto batch =
        f.call("write_tests_batch", R"({"tests":[{"clause_id":"spec::other::must_b","code":"def test_b(): pass"},)"
                                    R"({"clause_id":"/abs::x::must_c","code":"x"}]})");
    // The batch call itself succeeds; the failed item shows up as a per-item "error" status.
    EXPECT_FALSE(batch.is_error);
    EXPECT_NE(batch.content.find(R"("status":"error")"), std::string::npos);

    // A test written whose manifest cannot be saved counts as a failed write.
    std::filesystem::remove(f.manifest_path);
    // A directory where the manifest file should be makes the manifest save fail.
    std::filesystem::create_directories(f.manifest_path);
    const auto unsaved = f.call("write_test", R"({"clause_id":"spec::sec::must_z","code":"def test_z(): pass"})");
    EXPECT_TRUE(unsaved.is_error);

    const WriteRecord state = f.tools->snapshot();
    // Written clause ids and write errors both keep call order, and each error holds the same text
    // the caller was given.
    EXPECT_EQ(state.written, (std::vector<std::string>{"spec::sec::must_a", "spec::other::must_b"}));
    ASSERT_EQ(state.write_errors.size(), 3u);
    EXPECT_EQ(state.write_errors[0].first, "..::..::must_x");
    EXPECT_EQ(state.write_errors[0].second, refused.content);
    EXPECT_EQ(state.write_errors[1].first, "/abs::x::must_c");
    EXPECT_EQ(state.write_errors[2].first, "spec::sec::must_z");
    EXPECT_EQ(f.call("get_assignment", "{}").content, assignment);
}

}  // namespace
}  // namespace quarn::gen
