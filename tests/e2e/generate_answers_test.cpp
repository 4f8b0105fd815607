// `generate` given answers that are not code alone, as models write them:
// the write is refused and the user's file left as it was, so the user's
// tests keep running under the language's own tools, and the answer sent
// again as code is written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/calc_project.hpp"
#include "e2e/e2e_util.hpp"
#include "e2e/model_script.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;
using ::testing::HasSubstr;
using json = nlohmann::json;

const std::string& kAdd = kCalcAdd;
const std::string& kZero = kCalcZero;

struct Language {
    std::string name;
    std::string runner_table;
    std::vector<std::pair<std::string, std::string>> files;
    std::string test_file;  // below the project root
    std::string users;      // the user's file, with a passing test of kAdd
    std::string code;       // the model's test of kZero, self-contained
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

std::vector<Language> languages(const fs::path& root) {
    const std::string cache = (root / "cache").string();
    std::vector<Language> out;
    out.push_back({"python",
                   "[runner.python]\ntest_dir = \"gen\"\n\n[runner.python.env]\nPYTHONDONTWRITEBYTECODE = \"1\"\n",
                   {{"calc/__init__.py", ""},
                    {"calc/ops.py", "def add(a, b):\n    return a + b\n"},
                    {"pytest.ini", "[pytest]\npythonpath = .\naddopts = -p no:cacheprovider\n"}},
                   "gen/calc/adding_test.py",
                   "from calc.ops import add\n\n\ndef " + test_name(kAdd) + "():\n    assert add(2, 3) == 5\n",
                   "from calc.ops import add\n\n\ndef " + test_name(kZero) + "():\n    assert add(7, 0) == 7\n",
                   {{"PYTEST_ADDOPTS", std::nullopt}}});
    std::string go_add = test_name(kAdd);
    go_add[0] = 'T';
    std::string go_zero = test_name(kZero);
    go_zero[0] = 'T';
    const std::string go_head = "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n";
    out.push_back(
        {"go",
         "[runner.go]\ntest_dir = \"gen\"\n",
         {{"go.mod", "module example.com/calc\n\ngo 1.19\n"},
          {"calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n"}},
         "gen/calc/adding_test.go",
         go_head + "func " + go_add + "(t *testing.T) {\n\tif calc.Add(2, 3) != 5 {\n\t\tt.Fatal(\"sum\")\n\t}\n}\n",
         go_head + "func " + go_zero + "(t *testing.T) {\n\tif calc.Add(7, 0) != 7 {\n\t\tt.Fatal(\"zero\")\n\t}\n}\n",
         {{"HOME", cache},
          {"GOPROXY", "off"},
          {"GOFLAGS", "-mod=mod"},
          {"GOCACHE", cache + "/go-build"},
          {"GOPATH", cache + "/go"},
          {"GOTOOLCHAIN", "local"}}});
    const std::string js_head = "const test = require('node:test');\nconst assert = require('node:assert');\n"
                                "const { add } = require('../../src/ops');\n\n";
    out.push_back({"javascript",
                   "[runner.javascript]\ntest_dir = \"gen\"\ncommand = \"node --test --test-reporter=tap {test_dir}\"\n"
                   "format = \"tap\"\nfile_extensions = [\"js\"]\n",
                   {{"src/ops.js", "exports.add = (a, b) => a + b;\n"}, {"package.json", "{\"private\": true}\n"}},
                   "gen/calc/adding.test.js",
                   js_head + "test('" + test_name(kAdd) + "', () => {\n  assert.strictEqual(add(2, 3), 5);\n});\n",
                   js_head + "test('" + test_name(kZero) + "', () => {\n  assert.strictEqual(add(7, 0), 7);\n});\n",
                   {{"NODE_OPTIONS", std::nullopt}}});
    out.push_back(
        {"rust",
         "[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1\"\ntest_dir = "
         "\"gen\"\n",
         {{"Cargo.toml", "[package]\nname = \"calc\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[[test]]\nname "
                         "= \"calc_adding\"\npath = \"gen/src/calc/adding_test.rs\"\n"},
          {"src/lib.rs", "pub fn add(a: i64, b: i64) -> i64 { a + b }\n"}},
         "gen/src/calc/adding_test.rs",
         "#[test]\nfn " + test_name(kAdd) + "() {\n    assert_eq!(calc::add(2, 3), 5);\n}\n",
         "use calc::add;\n\n#[test]\nfn " + test_name(kZero) + "() {\n    assert_eq!(add(7, 0), 7);\n}\n",
         {{"CARGO_TARGET_DIR", (std::filesystem::temp_directory_path() / "quarn-e2e-answers-cargo-target").string()},
          {"RUST_BACKTRACE", "0"}}});
    return out;
}

Language language_named(const fs::path& root, const std::string& name) {
    return calc_language_named(languages, root, name);
}

// Prose around fenced code, and a fence left at the end: each is refused
// with the line of its fence and the user's file stays as it was; the code
// sent alone then joins the file, the checker accepts it and the tool runs
// both tests green. Written, the prose stayed in the file for good (a later
// write replaces tests only) and the user's test no longer ran.
TEST(GenerateAnswers, ProseAndFencesAroundTheCodeAreRefusedAndTheUsersTestsKeepRunning) {
    for (const std::string name : {"python", "go", "javascript"}) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), name);
        const RunOptions options = write_calc_project(dir, lang, server);
        dir.write(lang.test_file, lang.users);

        const std::string wrapped = "Here is the test:\n\n```" + name + "\n" + lang.code + "```\n\nIt checks zero.\n";
        const std::string trailing = lang.code + "```\n";
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", wrapped}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", trailing}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", lang.code}}));
        server.push(tool("check_compiles", {{"clause_ids", {kZero}}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 1 written, 2 write errors"));
        const std::vector<quarn::testing::RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 5u);
        const std::vector<json> wrapped_result = tool_results(requests[1]);
        ASSERT_EQ(wrapped_result.size(), 1u);
        EXPECT_THAT(wrapped_result[0]["content"].get<std::string>(),
                    HasSubstr("line 3 of the code is a Markdown code fence (```)"));
        const std::vector<json> trailing_result = tool_results(requests[2]);
        ASSERT_EQ(trailing_result.size(), 1u);
        EXPECT_THAT(trailing_result[0]["content"].get<std::string>(), HasSubstr("Markdown code fence"));
        const std::vector<json> compiled = tool_results(requests[4]);
        ASSERT_EQ(compiled.size(), 1u);
        const json check = json::parse(compiled[0]["content"].get<std::string>());
        EXPECT_EQ(check["results"][0]["status"], "ok") << check;
        const std::string text = dir.read(lang.test_file);
        EXPECT_EQ(text.find("```"), std::string::npos) << text;
        EXPECT_EQ(text.find("Here is"), std::string::npos) << text;

        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << text;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

// A model's first test of a section, which starts the file, importing a
// module twice: refused, so the file is never made unreadable for the
// tests written into it later (a merge keeps its declarations and no write
// takes the second one out); the code sent again once is written, checked
// and run green.
TEST(GenerateAnswers, ANewFileThatWouldDeclareANameTwiceIsRefused) {
    for (const std::string name : {"go", "javascript"}) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), name);
        const RunOptions options = write_calc_project(dir, lang, server);
        const std::string import =
            name == "go" ? "import \"example.com/calc\"\n" : "const { add } = require('../../src/ops');\n";
        const std::size_t body = lang.code.find(name == "go" ? "func " : "test(");
        ASSERT_NE(body, std::string::npos);
        const std::string doubled = lang.code.substr(0, body) + import + "\n" + lang.code.substr(body);

        server.push(tool("write_test", {{"clause_id", kZero}, {"code", doubled}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", lang.code}}));
        server.push(tool("check_compiles", {{"clause_ids", {kZero}}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 1 written, 1 write errors"));
        const std::vector<quarn::testing::RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 4u);
        const std::vector<json> refused = tool_results(requests[1]);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_THAT(refused[0]["content"].get<std::string>(),
                    HasSubstr(std::string("the code declares '") + (name == "go" ? "calc" : "add") + "' twice"));
        const std::vector<json> compiled = tool_results(requests[3]);
        ASSERT_EQ(compiled.size(), 1u);
        const json check = json::parse(compiled[0]["content"].get<std::string>());
        EXPECT_EQ(check["results"][0]["status"], "ok") << check;
        EXPECT_EQ(dir.read(lang.test_file), "\n" + lang.code);

        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

// A test with a helper (rust) or itself (go) written twice, merged into
// the user's file: refused, so the user's test keeps building (a merge kept
// both copies, and no later write took one out); the code written once is
// merged and runs green.
TEST(GenerateAnswers, CodeThatDeclaresANameTwiceLeavesTheUsersFileBuilding) {
    struct Case {
        std::string language;
        std::string once;   // the code, a name declared once
        std::string twice;  // the code with that name declared twice
        std::string name;
        std::string declaration;  // how the code declares it
    };
    std::string go_zero = test_name(kZero);
    go_zero[0] = 'T';
    const std::string go_test =
        "func " + go_zero + "(t *testing.T) {\n\tif calc.Add(7, 0) != 7 {\n\t\tt.Fatal(\"zero\")\n\t}\n}\n";
    const std::string go_head = "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n";
    const std::string helper = "fn seven() -> i64 {\n    7\n}\n\n";
    const std::string rust_test =
        "#[test]\nfn " + test_name(kZero) + "() {\n    assert_eq!(calc::add(seven(), 0), seven());\n}\n";
    const std::vector<Case> cases = {
        {"rust", helper + rust_test, helper + helper + rust_test, "seven", "fn seven("},
        {"go", go_head + go_test, go_head + go_test + "\n" + go_test, go_zero, "func " + go_zero + "("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), c.language);
        const RunOptions options = write_calc_project(dir, lang, server);
        dir.write(lang.test_file, lang.users);
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", c.twice}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", c.once}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 1 written, 1 write errors"));
        EXPECT_THAT(r.err, HasSubstr("the code declares '" + c.name + "' twice, which " + c.language + " refuses"));
        const std::string text = dir.read(lang.test_file);
        ASSERT_NE(text.find(c.declaration), std::string::npos) << text;
        EXPECT_EQ(text.find(c.declaration), text.rfind(c.declaration)) << text;

        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << text;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

}  // namespace
}  // namespace quarn::e2e
