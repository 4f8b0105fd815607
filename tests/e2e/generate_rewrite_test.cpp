// `generate` and `extract` leave the project sound: a rewritten test replaces
// the old one in every language (checked by the language's own tools), a
// file that cannot be taken apart is left alone, drafts never break `check`,
// extract's source paths are the ones its tools read, and a run in which
// every agent failed fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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
using ::testing::Not;
using json = nlohmann::json;

// Aliases bound by reference to the shared clause ids. The runs below report the first as "add two
// numbers" and the second as "treat zero as neutral".
const std::string& kAdd = kCalcAdd;
const std::string& kZero = kCalcZero;

// One language as the tests here describe it. The brace lists in languages() fill the members in
// declaration order, so reordering the members changes which string lands in which field. The
// result is handed to write_calc_project to lay out the project.
struct Language {
    std::string name;
    // TOML text for the language's runner table. Each entry built below sets test_dir = "gen", so
    // the generated test files live below gen/.
    std::string runner_table;
    // Project files as (path, text) pairs relative to the project root. Typescript and javascript
    // start from the shared jest files and append their own src/ops.
    std::vector<std::pair<std::string, std::string>> files;
    std::string test_file;  // below the project root
    std::string preamble;   // what the model puts above a file's first test
    // One test of `id` that passes when `sum` (the call add(a, b)) equals `expected`.
    std::function<std::string(const std::string& id, const std::string& sum, const std::string& expected)> test;
    // Callers append the arguments and the closing parenthesis themselves. For example, for go,
    // lang.add + "2, 3)" gives "calc.Add(2, 3)".
    std::string add;  // add(a, b) in the language: "add(" or "calc.Add("
    // Environment for the language's tools, as (name, value) pairs. A value may be std::nullopt,
    // as with PYTEST_ADDOPTS and NODE_OPTIONS.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Builds the four language descriptions in the order python, go, typescript, javascript. Every
// cache path is placed below root, so each temporary project carries caches of its own.
std::vector<Language> languages(const fs::path& root) {
    // The language tables below use this root-relative cache directory.
    const std::string cache = (root / "cache").string();
    // Shared by typescript and javascript. CI and npm's offline setting are true, NODE_OPTIONS is
    // listed without a value, and npm's cache sits under root.
    const std::vector<std::pair<std::string, std::optional<std::string>>> node_env = {{"CI", "true"},
                                                                                      {"NODE_OPTIONS", std::nullopt},
                                                                                      {"npm_config_offline", "true"},
                                                                                      {"npm_config_cache",
                                                                                       cache + "/npm"}};
    // Jest setup shared by both script languages. package.json sends jest's cache to
    // <rootDir>/cache/jest. babel.config.js loads the TypeScript preset and the CommonJS modules
    // transform, so jest can load .ts files and import syntax.
    const std::vector<std::pair<std::string, std::string>> jest_files = {
        {"package.json",
         "{\"name\": \"calc\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n"},
        {"babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'], plugins: "
                            "['@babel/plugin-transform-modules-commonjs'] };\n"}};
    // Jest test body shared by both script languages. For example, script_test(kZero, "add(7, 0)",
    // "7") yields a comment line holding the id, then test('<test_name(kZero)>', ...) around
    // expect(add(7, 0)).toBe(7).
    const auto script_test = [](const std::string& id, const std::string& sum, const std::string& expected) {
        return "// " + id + "\ntest('" + test_name(id) + "', () => {\n  expect(" + sum + ").toBe(" + expected +
               ");\n});\n";
    };
    std::vector<Language> out;
    // Python setup. pytest.ini puts the project root on pythonpath so that `from calc.ops import
    // add` resolves, and it turns off the cache provider. The runner's env table sets
    // PYTHONDONTWRITEBYTECODE, which stops Python writing .pyc files.
    out.push_back({"python",
                   "[runner.python]\ntest_dir = \"gen\"\n\n[runner.python.env]\nPYTHONDONTWRITEBYTECODE = \"1\"\n",
                   {{"calc/__init__.py", ""},
                    {"calc/ops.py", "def add(a, b):\n    return a + b\n"},
                    {"pytest.ini", "[pytest]\npythonpath = .\naddopts = -p no:cacheprovider\n"}},
                   "gen/calc/adding_test.py",
                   "import pytest\nfrom calc.ops import add\n",
                   [](const std::string& id, const std::string& sum, const std::string& expected) {
                       // The docstring carries the clause id. The sum and expected texts are
                       // pasted in literally, giving for example `assert add(2, 3) == 5`.
                       return "def " + test_name(id) + "():\n    \"\"\"" + id + "\"\"\"\n    assert " + sum +
                              " == " + expected + "\n";
                   },
                   "add(",
                   {{"PYTEST_ADDOPTS", std::nullopt}}});
    // Go setup: a one-package module, with the toolchain kept local and offline. GOPROXY=off
    // forbids module downloads, and HOME, GOCACHE and GOPATH all point below root/cache.
    out.push_back({"go",
                   "[runner.go]\ntest_dir = \"gen\"\n",
                   {{"go.mod", "module example.com/calc\n\ngo 1.19\n"},
                    {"calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n"}},
                   "gen/calc/adding_test.go",
                   "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n",
                   [](const std::string& id, const std::string& sum, const std::string& expected) {
                       // go test only runs functions whose names begin with Test, so the first
                       // character of test_name's result is replaced by 'T'.
                       std::string name = test_name(id);
                       name[0] = 'T';
                       // A Go doc comment names the function and the clause id. The test that
                       // follows fails through t.Fatalf, printing the value it got.
                       return "// " + name + " checks " + id + ".\nfunc " + name +
                              "(t *testing.T) {\n\tif got := " + sum + "; got != " + expected +
                              " {\n\t\tt.Fatalf(\"got %d\", got)\n\t}\n}\n";
                   },
                   "calc.Add(",
                   {{"HOME", (root / "cache").string()},
                    {"GOPROXY", "off"},
                    {"GOFLAGS", "-mod=mod"},
                    {"GOCACHE", (root / "cache/go-build").string()},
                    {"GOPATH", (root / "cache/go").string()},
                    {"GOTOOLCHAIN", "local"}}});
    // TypeScript runs through jest with no command of its own in its runner table. It is built as
    // a local because its file list is extended below.
    Language ts{"typescript",
                "[runner.typescript]\ntest_dir = \"gen\"\n",
                jest_files,
                "gen/calc/adding.test.ts",
                "import { test, expect } from '@jest/globals';\nimport { add } from '../../src/ops';\n",
                script_test,
                "add(",
                node_env};
    // Appended after construction because files was copied from jest_files, so the shared list
    // stays untouched for javascript.
    ts.files.emplace_back("src/ops.ts", "export function add(a: number, b: number): number {\n  return a + b;\n}\n");
    out.push_back(ts);
    // JavaScript spells out its command: jest through npx --no-install with the default and JUnit
    // reporters, results read as junit-xml. The {test_dir}, {junit_path} and {title} placeholders
    // are passed through as written in the TOML text.
    Language js{
        "javascript",
        "[runner.javascript]\ntest_dir = \"gen\"\ncommand = \"npx --no-install jest {test_dir} --reporters=default "
        "--reporters=jest-junit\"\nformat = \"junit-xml\"\nfile_extensions = [\"js\"]\navailable_check = \"npx\"\n\n"
        "[runner.javascript.env]\nJEST_JUNIT_OUTPUT_FILE = \"{junit_path}\"\nJEST_JUNIT_TITLE = \"{title}\"\n",
        jest_files,
        "gen/calc/adding.test.js",
        "const { add } = require('../../src/ops');\n",
        script_test,
        "add(",
        node_env};
    // A CommonJS module, matching the require() in the javascript preamble.
    js.files.emplace_back("src/ops.js", "exports.add = (a, b) => a + b;\n");
    out.push_back(js);
    return out;
}

// Hands this file's own languages() to calc_language_named, together with root and the wanted
// name.
Language language_named(const fs::path& root, const std::string& name) {
    return calc_language_named(languages, root, name);
}

// generate, then generate --force rewriting both tests of a section (the
// first written wrong at first): the file holds each test once, where it
// stood, with the shared imports once; the language's checker accepts it and
// its test tool runs both tests green.
TEST(GenerateRewrite, EveryLanguageReplacesTheTestInPlaceAndItsToolsAgree) {
    // Typescript checks need tsc from the jest dependencies. Without it the whole test stops here,
    // before any language runs, and the message names the install script.
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/tsc")) << "run scripts/install-deps";
    // Each language gets a fresh fake server and temporary project. SCOPED_TRACE puts the language
    // name on every failure in the iteration.
    for (const std::string name : {"python", "go", "typescript", "javascript"}) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), name);
        // Lays out the project for this language and returns the options that every run_quarn call
        // below uses.
        const RunOptions options = write_calc_project(dir, lang, server);

        // wrong and right differ only in the expected value: add(2, 3) checked against 6 fails,
        // checked against 5 passes. Both carry the preamble because either one starts the file.
        const std::string wrong = lang.preamble + "\n" + lang.test(kAdd, lang.add + "2, 3)", "6");
        const std::string right = lang.preamble + "\n" + lang.test(kAdd, lang.add + "2, 3)", "5");
        // zero has no preamble. It is appended below the first test and relies on the imports
        // already there.
        const std::string zero = lang.test(kZero, lang.add + "7, 0)", "7");
        // A single batch call writes both tests in the first generate run.
        server.push(
            tool("write_tests_batch",
                 {{"tests", {{{"clause_id", kAdd}, {"code", wrong}}, {{"clause_id", kZero}, {"code", zero}}}}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string first = dir.read(lang.test_file);
        // Exact text is compared. The file opens with a blank line and the two tests are joined by
        // one, so any change to spacing during a merge shows here.
        EXPECT_EQ(first, "\n" + wrong + "\n" + zero);

        // The model rewrites both, as after a failed check, and checks them.
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", right}}));
        // zero is sent again unchanged, and the write must leave it where it stands.
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", zero}}));
        server.push(tool("check_compiles", {{"clause_ids", {kAdd, kZero}}}));
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));
        // After --force, the add test holds the first slot with 5 in place of 6, and nothing else
        // in the file has changed.
        EXPECT_EQ(dir.read(lang.test_file), "\n" + right + "\n" + zero);
        // The last request the model saw carries the check_compiles answer. Its content is a JSON
        // string whose results follow the order of clause_ids, so index 0 is kAdd and index 1 is
        // kZero.
        const std::vector<json> results = tool_results(server.requests().back());
        ASSERT_FALSE(results.empty());
        const json compiled = json::parse(results.back()["content"].get<std::string>());
        EXPECT_EQ(compiled["results"][0]["status"], "ok") << compiled;
        EXPECT_EQ(compiled["results"][1]["status"], "ok") << compiled;

        // The run uses the language's own test tool. Exit 0 means both tests passed, and each ✓
        // line ties a result back to its clause.
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

// How a model that writes each test self-contained restates the preamble,
// per language: the same imports regrouped, and one more import (of
// `one`, worth 1) that the rewritten test uses.
struct Restated {
    std::string regrouped;  // the preamble's imports in another order or grouping, and the new one
    // Path of a module that defines `one`, relative to the project root, and its text. The test
    // writes it before the first generate, so the new import resolves in every round.
    std::string extra_file;
    std::string extra_text;
    // Each form computes 2 + 3 + 1 - 1 = 5, so the test still expects 5 and passes only if the new
    // import is kept.
    std::string sum;  // add(2, 3) in the language, using the new import
};

// Looked up by language name. Any name other than python, go and typescript gets the javascript
// form.
Restated restated(const std::string& language) {
    // Python: add's import is moved above pytest's, with the new import between them.
    if (language == "python") {
        return {"from calc.ops import add\nfrom calc.extra import one\nimport pytest\n", "calc/extra.py", "one = 1\n",
                "add(2, 3) + one - 1"};
    }
    // Go: the two imports are split into three import declarations (single, grouped, single), with
    // extra's first.
    if (language == "go") {
        return {"package calc_test\n\nimport \"example.com/calc/extra\"\nimport (\n\t\"example.com/calc\"\n)\n"
                "import \"testing\"\n",
                "extra/extra.go", "package extra\n\nconst One = 1\n", "calc.Add(2, 3) + extra.One - 1"};
    }
    // TypeScript: the jest globals import is moved last, with its names swapped to expect, test.
    if (language == "typescript") {
        return {"import { add } from '../../src/ops';\nimport { one } from '../../src/extra';\n"
                "import { expect, test } from '@jest/globals';\n",
                "src/extra.ts", "export const one = 1;\n", "add(2, 3) + one - 1"};
    }
    // JavaScript has no jest globals import, so only the two require lines change order, with the
    // new one first.
    return {"const { one } = require('../../src/extra');\nconst { add } = require('../../src/ops');\n", "src/extra.js",
            "exports.one = 1;\n", "add(2, 3) + one - 1"};
}

// A model that writes every test self-contained, preamble and all: the
// second test appended, then a rewrite with the imports regrouped and one
// more, then one back without it. After every write the file holds one
// preamble, the language's own checker accepts it, and the tests run green.
TEST(GenerateRewrite, SelfContainedTestsKeepOnePreambleAndTheCheckersAgree) {
    // The same tsc guard as the first test: typescript cannot be checked without it.
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/tsc")) << "run scripts/install-deps";
    for (const std::string name : {"python", "go", "typescript", "javascript"}) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), name);
        const Restated again = restated(name);
        const RunOptions options = write_calc_project(dir, lang, server);
        // The extra module goes in before the first generate, so the second round's import has
        // something to resolve against.
        dir.write(again.extra_file, again.extra_text);

        // add and zero each carry the full preamble, as a model writing self-contained tests sends
        // them. add_again uses the regrouped imports and the sum through `one`.
        const std::string add = lang.preamble + "\n" + lang.test(kAdd, lang.add + "2, 3)", "5");
        const std::string zero = lang.preamble + "\n" + lang.test(kZero, lang.add + "7, 0)", "7");
        const std::string add_again = again.regrouped + "\n" + lang.test(kAdd, again.sum, "5");
        // Checks the state after one round. Both clauses must compile, and the preamble's first
        // line, up to and including its newline, must appear exactly once in the file. For python
        // that line is "import pytest\n"; for go it is "package calc_test\n".
        const auto compiled = [&](const std::string& step) {
            const std::vector<json> results = tool_results(server.requests().back());
            ASSERT_FALSE(results.empty()) << step;
            const json checked = json::parse(results.back()["content"].get<std::string>());
            EXPECT_EQ(checked["results"][0]["status"], "ok") << step << ": " << checked;
            EXPECT_EQ(checked["results"][1]["status"], "ok") << step << ": " << checked;
            const std::string text = dir.read(lang.test_file);
            const std::string first_line = lang.preamble.substr(0, lang.preamble.find('\n') + 1);
            std::size_t count = 0;
            // Each hit moves the search one character past the hit's start, so every occurrence is
            // counted once.
            for (std::size_t at = 0; (at = text.find(first_line, at)) != std::string::npos; ++at) ++count;
            EXPECT_EQ(count, 1u) << step << ":\n" << text;
        };
        // Each round asks the checker about both clauses, whether or not both were written in that
        // round.
        const auto check = [&] { return tool("check_compiles", {{"clause_ids", {kAdd, kZero}}}); };

        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", add}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", zero}}));
        server.push(check());
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));
        // The first generate sent kZero's preamble again after kAdd's. A count of one here means
        // the repeated preamble was folded into the one already there.
        compiled("two appended");

        // Second round, under --force: kAdd with regrouped imports plus the new one, and kZero
        // resent as before.
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", add_again}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", zero}}));
        server.push(check());
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));
        compiled("rewritten regrouped, with a new import");

        // Back to the first form: an import no test uses any more leaves go's file.
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", add}}));
        // Only kAdd is rewritten in this round, but the check still covers both clauses.
        server.push(check());
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        compiled("rewritten as first");

        // Final run against the file as the third round left it. The file is printed if the run
        // fails.
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << dir.read(lang.test_file);
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
        // generate --check must also exit 0 once the file has been through all three rounds.
        r = run_quarn({"generate", "--check"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// A first version in a form its rewrite does not share: a jest table of
// cases (rows given as an array or a tagged template), a go test through a
// dot import. Written failing, it runs as the clause's test; rewritten
// plainly, it leaves with what only it used, the checker accepts the file
// and the run is green.
TEST(GenerateRewrite, ATableOfCasesOrADotImportLeavesWithItsOldVersion) {
    // Needs tsc for the typescript case, as the earlier tests do.
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/tsc")) << "run scripts/install-deps";
    // Go name of kAdd's test: test_name with its first character made 'T', as in languages().
    std::string go_name = test_name(kAdd);
    go_name[0] = 'T';
    struct Case {
        std::string language;
        std::string first;
        std::string gone;  // what of the first version no rewrite keeps
    };
    // Each first version expects 2 + 3 to be 6 and so fails. The three forms are a jest array row,
    // a jest tagged-template table, and a go test calling Add through a dot import of the calc
    // package.
    const std::vector<Case> cases = {
        {"javascript",
         "const { add } = require('../../src/ops');\n\ntest.each([[2, 3, 6]])('" + test_name(kAdd) +
             " %i+%i', (a, b, sum) => {\n  expect(add(a, b)).toBe(sum);\n});\n",
         "test.each"},
        {"typescript",
         "import { test, expect } from '@jest/globals';\nimport { add } from '../../src/ops';\n\ntest.each`\n"
         "  a | b | sum\n  ${2} | ${3} | ${6}\n`('" +
             test_name(kAdd) + " $a+$b', ({ a, b, sum }) => {\n  expect(add(a, b)).toBe(sum);\n});\n",
         "test.each"},
        {"go",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t. \"example.com/calc\"\n)\n\nfunc " + go_name +
             "(t *testing.T) {\n\tif Add(2, 3) != 6 {\n\t\tt.Fatal(\"sum\")\n\t}\n}\n",
         ". \"example.com/calc\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), c.language);
        const RunOptions options = write_calc_project(dir, lang, server);
        // kZero's test, with the preamble, passes and stays in place through the rewrite.
        const std::string zero = lang.preamble + "\n" + lang.test(kZero, lang.add + "7, 0)", "7");

        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", c.first}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", zero}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        // Status 1, with add failing and zero passing, shows that the table or dot-import test ran
        // as kAdd's clause.
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 1) << r.out << r.err << dir.read(lang.test_file);
        EXPECT_THAT(r.out, HasSubstr("MUST   add two numbers"));
        EXPECT_THAT(r.out, Not(HasSubstr("✓ MUST   add two numbers")));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));

        // The rewrite is the plain form with the preamble and 5. kZero is not written in this run.
        server.push(tool("write_test", {{"clause_id", kAdd},
                                        {"code", lang.preamble + "\n" + lang.test(kAdd, lang.add + "2, 3)", "5")}}));
        server.push(tool("check_compiles", {{"clause_ids", {kAdd, kZero}}}));
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = dir.read(lang.test_file);
        // The marker of the old form must be gone: test.each for jest, and the dot import for go,
        // where an import that nothing uses stops the package from compiling.
        EXPECT_EQ(text.find(c.gone), std::string::npos) << text;
        const std::vector<json> results = tool_results(server.requests().back());
        ASSERT_FALSE(results.empty());
        const json compiled = json::parse(results.back()["content"].get<std::string>());
        EXPECT_EQ(compiled["results"][0]["status"], "ok") << compiled << text;
        EXPECT_EQ(compiled["results"][1]["status"], "ok") << compiled << text;

        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << text;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

// A typescript file whose first test imports a class as a type only, and a
// second test that imports it as a value (spelled with its extension): the
// file's import becomes a value import, so tsc accepts the file and jest
// finds the class at run time.
TEST(GenerateRewrite, TypescriptTypeImportBecomesAValueImportWhenATestNeedsTheValue) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/tsc")) << "run scripts/install-deps";
    FakeModelServer server;
    TempDir dir;
    // A mutable copy, because src/calc.ts has to be added to its files before the project is
    // written.
    Language lang = language_named(dir.path(), "typescript");
    // Calc is a class and so usable as a value; Pair is only a type.
    lang.files.emplace_back("src/calc.ts",
                            "export class Calc {\n  add(a: number, b: number): number {\n    return a + b;\n  }\n}\n"
                            "export type Pair = [number, number];\n");
    const RunOptions options = write_calc_project(dir, lang, server);
    // First test: a type-only import of both names. Its body uses them only in types and checks
    // typeof use, so it needs no Calc value at run time.
    const std::string first = "import { test, expect } from '@jest/globals';\n"
                              "import type { Calc, Pair } from '../../src/calc';\n\n"
                              "test('" +
                              test_name(kAdd) +
                              "', () => {\n  const p: Pair = [2, 3];\n"
                              "  const use = (c: Calc) => c.add(...p);\n  expect(typeof use).toBe('function');\n});\n";
    // Second test: a value import of Calc from the same module, spelled with the .ts extension,
    // and a call of new Calc() at run time.
    const std::string second = "import { test, expect } from '@jest/globals';\n"
                               "import { Calc } from '../../src/calc.ts';\n\n"
                               "test('" +
                               test_name(kZero) + "', () => {\n  expect(new Calc().add(7, 0)).toBe(7);\n});\n";
    server.push(tool("write_test", {{"clause_id", kAdd}, {"code", first}}));
    server.push(tool("write_test", {{"clause_id", kZero}, {"code", second}}));
    server.push(tool("check_compiles", {{"clause_ids", {kAdd, kZero}}}));
    server.push(ScriptStep::text("done"));
    RunResult r = run_quarn({"generate"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));
    const std::string text = dir.read(lang.test_file);
    // The merged import drops the extension, keeps one line for the module, and marks only Pair as
    // a type. TypeScript erases type-only imports, so only this form leaves Calc present when jest
    // runs the file.
    EXPECT_THAT(text, HasSubstr("import { Calc, type Pair } from '../../src/calc';\n")) << text;
    const std::vector<json> results = tool_results(server.requests().back());
    ASSERT_FALSE(results.empty());
    const json checked = json::parse(results.back()["content"].get<std::string>());
    EXPECT_EQ(checked["results"][0]["status"], "ok") << checked;
    EXPECT_EQ(checked["results"][1]["status"], "ok") << checked;

    r = run_quarn({"run", "--color", "never"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err << text;
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
}

// A model that wraps every test in a suite of the section (a jest
// describe(), a pytest class): the tests share one suite, and a rewrite of a
// failing test replaces it there, so the run reads the new version alone.
TEST(GenerateRewrite, TestsInASuiteShareItAndARewriteReplacesTheOldVersion) {
    // Runs the same three rounds for each listed language, each with its own server and project.
    for (const std::string name : {"javascript", "typescript", "python"}) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), name);
        const RunOptions options = write_calc_project(dir, lang, server);
        // The text that opens a suite. It is counted below to see how many suites the file holds.
        const std::string opening = name == "python" ? "class TestAdding:" : "describe(";
        // Wraps one test in the suite, with the preamble on top. The test always calls add with 2
        // and 3, so expected alone decides the outcome: "5" passes and "6" fails. kZero's test in
        // this form also checks 2 + 3 = 5.
        const auto in_suite = [&](const std::string& id, const std::string& expected) {
            if (name == "python") {
                return lang.preamble + "\n\n" + opening + "\n    def " + test_name(id) + "(self):\n        assert " +
                       lang.add + "2, 3) == " + expected + "\n";
            }
            return lang.preamble + "\ndescribe('adding', () => {\n  test('" + test_name(id) +
                   "', () => {\n    expect(" + lang.add + "2, 3)).toBe(" + expected + ");\n  });\n});\n";
        };
        // Round one: add fails (6) and zero passes (5), both inside suites of the same name.
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", in_suite(kAdd, "6")}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", in_suite(kZero, "5")}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_quarn({"run", "--color", "never"}, options);
        // Exit 1 and a ✗ on add's line confirm that the failing version is the one that runs.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("✗ MUST   add two numbers"));

        // Round two rewrites add inside the suite, now expecting 5.
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", in_suite(kAdd, "5")}}));
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = dir.read(lang.test_file);
        // The suite's opening text occurs at most once, and no trace of the failing version's 6
        // remains.
        EXPECT_EQ(text.find(opening), text.rfind(opening)) << text;
        EXPECT_EQ(text.find(name == "python" ? "== 6" : ".toBe(6)"), std::string::npos) << text;
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << text;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));

        // A failing version in the suite rewritten outside it: the suite's goes, and the run reads the new one.
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", in_suite(kAdd, "6")}}));
        // The second write in the same run replaces add's in-suite version with the plain form
        // outside the suite.
        server.push(tool("write_test", {{"clause_id", kAdd},
                                        {"code", lang.preamble + "\n" + lang.test(kAdd, lang.add + "2, 3)", "5")}}));
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << dir.read(lang.test_file);
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));

        // The suite's last test rewritten outside it: the suite goes whole, and the file still runs.
        server.push(tool("write_test", {{"clause_id", kZero},
                                        {"code", lang.preamble + "\n" + lang.test(kZero, lang.add + "7, 0)", "7")}}));
        server.push(ScriptStep::text("done"));
        r = run_quarn({"generate", "--force"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string flat = dir.read(lang.test_file);
        // No suite opening is left: kZero was the suite's last test, so the suite went with it.
        EXPECT_EQ(flat.find(opening), std::string::npos) << flat;
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << flat;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

// Test files the user wrote their own way: a pytest class in a file of
// "\r\n" lines, a jest file without semicolons. The model's tests go in
// beside the user's, which stay as written, and pytest and jest run them
// all (a class not found was refused as a second definition; a table of
// cases below a test without its semicolon stopped the whole file).
TEST(GenerateRewrite, FilesWrittenTheUsersWayTakeTheTestsAndStillRun) {
    // Python and javascript only, each starting from a test file the user wrote before generate
    // runs.
    for (const std::string name : {"python", "javascript"}) {
        SCOPED_TRACE(name);
        FakeModelServer server;
        TempDir dir;
        const Language lang = language_named(dir.path(), name);
        const RunOptions options = write_calc_project(dir, lang, server);
        const bool python = name == "python";
        // The python file uses \r\n line ends and a class TestAdding. The javascript file leaves
        // out every semicolon.
        const std::string own =
            python
                ? "from calc.ops import add\r\n\r\n\r\nclass TestAdding:\r\n    def test_own(self):\r\n"
                  "        assert add(0, 0) == 0\r\n"
                : "const { add } = require('../../src/ops')\n\ntest('own', () => {\n  expect(add(0, 0)).toBe(0)\n})\n";
        dir.write(lang.test_file, own);
        // For python, the model's add test repeats the import and the user's class name. For
        // javascript it is a forEach over a one-row table, again without semicolons.
        const std::string add = python ? "from calc.ops import add\n\n\nclass TestAdding:\n    def " + test_name(kAdd) +
                                             "(self):\n        assert add(2, 3) == 5\n"
                                       : "[[2, 3, 5]].forEach(([a, b, c]) => {\n  test('" + test_name(kAdd) +
                                             "', () => {\n    expect(add(a, b)).toBe(c)\n  })\n})\n";
        // In python, zero reuses the class name. In javascript, it sits inside an immediately
        // invoked arrow function.
        const std::string zero =
            python
                ? "class TestAdding:\n    def " + test_name(kZero) + "(self):\n        assert add(7, 0) == 7\n"
                : "(() => {\n  test('" + test_name(kZero) + "', () => {\n    expect(add(7, 0)).toBe(7)\n  })\n})()\n";
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", add}}));
        server.push(tool("write_test", {{"clause_id", kZero}, {"code", zero}}));
        server.push(ScriptStep::text("done"));
        RunResult r = run_quarn({"generate"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));
        const std::string text = dir.read(lang.test_file);
        // The user's text stays byte for byte at the head of the file, and the model's tests
        // follow it.
        EXPECT_TRUE(text.starts_with(own)) << text;
        // Runs for python only, because the condition short-circuits for javascript. Every \n in
        // the result must follow a \r, so the model's \n-only text has taken on the file's line
        // ends.
        for (std::size_t at = 0; python && (at = text.find('\n', at)) != std::string::npos; ++at) {
            ASSERT_EQ(text[at - 1], '\r') << text;
        }
        r = run_quarn({"run", "--color", "never"}, options);
        EXPECT_EQ(r.status, 0) << r.out << r.err << text;
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
        EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
    }
}

// The same names bound to other things cannot be merged: the write is
// refused with the name and the file, and the file is left as it was.
TEST(GenerateRewrite, ARebindingWriteIsRefusedAndTheFileLeftAlone) {
    // Each case pairs a file that already holds a name with code that binds the same name
    // differently. The four rebindings are: assert to the strict variant, add to another module,
    // rand to crypto/rand in place of math/rand, and the fixture two returning 3 in place of 2.
    struct Case {
        std::string language;
        std::string file;
        std::string existing;
        std::string code;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"javascript", "gen/calc/adding.test.js",
         "\nconst assert = require('node:assert');\n\ntest('a', () => { assert.ok(true); });\n",
         "const assert = require('node:assert').strict;\n\ntest('" + test_name(kAdd) + "', () => {});\n", "assert"},
        {"typescript", "gen/calc/adding.test.ts", "\nimport { add } from '../../src/ops';\n\ntest('a', () => {});\n",
         "import { add } from '../../src/other';\n\ntest('" + test_name(kAdd) + "', () => {});\n", "add"},
        {"go", "gen/calc/adding_test.go",
         "package calc_test\n\nimport (\n\t\"math/rand\"\n\t\"testing\"\n)\n\nfunc TestA(t *testing.T) { _ = "
         "rand.Int() "
         "}\n",
         "package calc_test\n\nimport (\n\t\"crypto/rand\"\n\t\"testing\"\n)\n\nfunc Test" + test_name(kAdd).substr(4) +
             "(t *testing.T) { _ = rand.Reader }\n",
         "rand"},
        {"python", "gen/calc/adding_test.py",
         "\nimport pytest\n\n@pytest.fixture\ndef two():\n    return 2\n\ndef test_a(two):\n    pass\n",
         "import pytest\n\n@pytest.fixture\ndef two():\n    return 3\n\ndef " + test_name(kAdd) + "(two):\n    pass\n",
         "two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        FakeModelServer server;
        TempDir dir;
        // The config is written by hand here: one runner table for the case's language and a spec
        // with a single MUST clause, so the one write decides the outcome.
        dir.write(
            "quarn.toml",
            "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[generator]\nmodel = \"fake-model\"\n\n"
            "[generator.anthropic]\napi_key_env = \"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" +
                server.base_url() + "\"\n\n[runner." + c.language + "]\ntest_dir = \"gen\"\n");
        dir.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
        dir.write(c.file, c.existing);
        server.push(tool("write_test", {{"clause_id", kAdd}, {"code", c.code}}));
        server.push(ScriptStep::text("done"));
        // Sets the environment variable that api_key_env names in the config.
        RunOptions options;
        options.cwd = dir.path();
        options.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"}};
        const RunResult r = run_quarn({"generate"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        // Exit 0 even though nothing was written: the single write error is reported in the
        // summary.
        EXPECT_THAT(r.err, HasSubstr("completed: 0 written, 1 write errors"));
        const std::vector<json> results = tool_results(server.requests().back());
        ASSERT_EQ(results.size(), 1u);
        // The tool result goes back to the model flagged is_error. It names the rebound name and
        // the absolute path of the file.
        EXPECT_TRUE(results[0].value("is_error", false)) << results[0];
        EXPECT_THAT(results[0]["content"].get<std::string>(),
                    HasSubstr("'" + c.name + "' is already declared in " + (dir.path() / c.file).string()));
        // Byte-for-byte equality: a refused write leaves no partial merge behind.
        EXPECT_EQ(dir.read(c.file), c.existing);
    }
}

// Fixture for tests that call configure before anything else, because the config embeds the fake
// server's URL. dir is declared before server, so the server is destroyed first.
class SoundProject : public ::testing::Test {
protected:
    // Writes quarn.toml with specs under quarn/, sources searched under src, and the model pointed
    // at base_url. extra is appended verbatim, which is how tests add a runner table.
    void configure(const std::string& base_url, const std::string& extra = "") {
        dir.write("quarn.toml",
                  "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[context]\n"
                  "search_paths = [\"src\"]\n\n[generator]\nmodel = \"fake-model\"\n\n[generator.anthropic]\n"
                  "api_key_env = \"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" +
                      base_url + "\"\n\n" + extra);
    }
    // Runs quarn in the project root unless cwd is given, with the key variable set and http_proxy
    // and HTTP_PROXY listed without values.
    RunResult run(const std::vector<std::string>& args, const fs::path& cwd = {}) const {
        RunOptions options;
        options.cwd = cwd.empty() ? dir.path() : cwd;
        options.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"}, {"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}};
        return run_quarn(args, options);
    }

    TempDir dir;
    FakeModelServer server;
};

// A file whose old test cannot be found safely is not touched: the write is
// a write error the model reads, and the run still ends well for the agent.
TEST_F(SoundProject, AFileThatCannotBeTakenApartIsLeftAlone) {
    configure(server.base_url(), "[runner.python]\ntest_dir = \"gen\"\n");
    dir.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    const std::string broken = "\ndef test_calc__adding__must_add_two_numbers():\n    s = \"\"\"never closed\n";
    dir.write("gen/calc/adding_test.py", broken);
    server.push(tool("write_test", {{"clause_id", kAdd}, {"code", "def " + test_name(kAdd) + "():\n    pass\n"}}));
    server.push(ScriptStep::text("done"));
    const RunResult r = run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 0 written, 1 write errors"));
    // The whole write_error line is matched, including indentation, path and reason.
    EXPECT_THAT(r.err, HasSubstr("    write_error[" + kAdd + "]: failed to write test file " +
                                 (dir.path() / "gen/calc/adding_test.py").string() +
                                 ": cannot take the file apart safely: unterminated string starting on line 3\n"));
    // The file that could not be parsed is left exactly as it was.
    EXPECT_EQ(dir.read("gen/calc/adding_test.py"), broken);
}

// A draft whose requires: names no spec is rejected with check's own words;
// one whose requires: resolve is written, and check then passes.
TEST_F(SoundProject, DraftsWithUnresolvedRequiresAreRejected) {
    // No runner table: these tests exercise extract's spec drafts, not tests.
    configure(server.base_url());
    // A source file under the search path src, for extract to work from.
    dir.write("src/api/users.py", "def get(): pass\n");
    // The spec that the resolved draft requires. Its path is relative to the quarn/ root.
    dir.write("quarn/core/base.quarn.md", "# Base\n\n## Ids\n\n- **MUST** be unique\n");
    // dangling requires auth.quarn.md, which no file provides. resolved requires the existing
    // core/base.quarn.md.
    const std::string dangling = "# Api\n\nrequires: [Auth](auth.quarn.md)\n\n## Users\n\n- **MUST** answer 404\n";
    const std::string resolved = "# Api\n\nrequires: [Base](core/base.quarn.md)\n\n## Users\n\n- **MUST** answer 404\n";
    server.push(tools({json::array({"write_spec", {{"target_path", "api.quarn.md"}, {"content", dangling}}})}));
    server.push(tools({json::array({"write_spec", {{"target_path", "api.quarn.md"}, {"content", resolved}}})}));
    server.push(ScriptStep::text("done"));
    RunResult r = run({"extract", "--no-audit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("    write_error[api.quarn.md]: line 0: unresolved cross-reference: 'auth.quarn.md' "
                                 "(resolved to '" +
                                 (dir.path() / "quarn/auth.quarn.md").string() + "')\n"));
    // The rejected draft left no trace; the second draft is the file's whole text.
    EXPECT_EQ(dir.read("quarn/api.quarn.md"), resolved);
    r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;

    // The same message check prints once such a file is there.
    dir.write("quarn/api.quarn.md", dangling);
    // check over a dangling file on disk exits 1 with the same cross-reference wording.
    r = run({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("unresolved cross-reference: 'auth.quarn.md' (resolved to '"));
}

// Drafts whose requires: lead back to themselves, to each other or through
// an existing spec are rejected with check's cycle message; the ones
// written keep check green.
TEST_F(SoundProject, DraftsThatCloseACycleAreRejected) {
    configure(server.base_url());
    dir.write("src/api/users.py", "def get(): pass\n");
    dir.write("quarn/core/base.quarn.md", "# Base\n\n## Ids\n\n- **MUST** be unique\n");
    // Builds a spec with one requires: line per entry, followed by one section holding one MUST
    // clause.
    const auto spec = [](const std::string& title, const std::vector<std::string>& required) {
        std::string text = "# " + title + "\n\n";
        for (const std::string& r : required) text += "requires: [Dep](" + r + ")\n";
        return text + "\n## Part\n\n- **MUST** hold\n";
    };
    // One write_spec call, in the array form that tools() takes.
    const auto write = [](const std::string& target, const std::string& content) {
        return json::array({"write_spec", {{"target_path", target}, {"content", content}}});
    };
    // One model turn issuing five writes in order. Self requires itself, web requires base, and
    // api requires web. Web is then rewritten to require api, closing web -> api -> web. Base is
    // rewritten to require ../api.quarn.md, which from core/ resolves to quarn/api.quarn.md and
    // closes base -> api -> web -> base.
    server.push(tools({write("self.quarn.md", spec("Self", {"self.quarn.md"})),
                       write("web.quarn.md", spec("Web", {"core/base.quarn.md"})),
                       write("api.quarn.md", spec("Api", {"web.quarn.md"})),
                       write("web.quarn.md", spec("Web", {"api.quarn.md"})),
                       write("core/base.quarn.md", spec("Base", {"../api.quarn.md"}))}));
    server.push(ScriptStep::text("done"));
    RunResult r = run({"extract", "--no-audit", "--force"});
    // Exit 0 although three of the five writes fail. Each cycle message gives its chain as
    // absolute paths, starting at the rejected file.
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path q = dir.path() / "quarn";
    const std::string self = (q / "self.quarn.md").string();
    const std::string web = (q / "web.quarn.md").string();
    const std::string api = (q / "api.quarn.md").string();
    const std::string base = (q / "core/base.quarn.md").string();
    EXPECT_THAT(r.err, HasSubstr("write_error[self.quarn.md]: line 0: circular dependency detected: " + self + "\n"));
    EXPECT_THAT(r.err,
                HasSubstr("write_error[web.quarn.md]: line 0: circular dependency detected: " + web + " -> " + api));
    EXPECT_THAT(r.err, HasSubstr("write_error[core/base.quarn.md]: line 0: circular dependency detected: " + base +
                                 " -> " + api + " -> " + web));
    // The self-requiring draft is never created, web keeps its first accepted text, and base keeps
    // its original text, so check over the result still exits 0.
    EXPECT_FALSE(dir.exists("quarn/self.quarn.md"));
    EXPECT_EQ(dir.read("quarn/web.quarn.md"), spec("Web", {"core/base.quarn.md"}));
    EXPECT_EQ(dir.read("quarn/core/base.quarn.md"), "# Base\n\n## Ids\n\n- **MUST** be unique\n");
    r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Two generate runs started together, each writing its own clause: the
// manifest keeps both entries, so generate --check passes and a third run
// has nothing to pay for.
TEST(GenerateTogether, TwoRunsAtOnceLoseNoManifestEntry) {
    // Two fake servers, one per config, so each run reads only its own script.
    FakeModelServer first;
    FakeModelServer second;
    TempDir dir;
    // quarn.toml and second.toml differ only in base_url; both set parallelism = 1.
    for (const auto& [name, server] : {std::pair{"quarn.toml", &first}, std::pair{"second.toml", &second}}) {
        dir.write(name, "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[generator]\nmodel = \"m\"\n"
                        "parallelism = 1\n\n"
                        "[generator.anthropic]\napi_key_env = \"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" +
                            server->base_url() + "\"\n\n[runner.python]\ntest_dir = \"gen\"\n");
    }
    // Id of the Subtracting section's clause, written only by the second run.
    const std::string kSub = "calc::subtracting::must_subtract";
    dir.write("quarn/calc.quarn.md",
              "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n\n## Subtracting\n\n- **MUST** subtract\n");
    // Both models answer late, so both runs are under way together.
    ScriptStep add = tool("write_test", {{"clause_id", kAdd}, {"code", "def " + test_name(kAdd) + "():\n    pass\n"}});
    ScriptStep sub = tool("write_test", {{"clause_id", kSub}, {"code", "def " + test_name(kSub) + "():\n    pass\n"}});
    add.delay_ms = 400;
    sub.delay_ms = 400;
    first.push(add);
    first.push(ScriptStep::text("done"));
    second.push(sub);
    second.push(ScriptStep::text("done"));
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"}};
    // Each thread assigns only its own RunResult.
    RunResult a;
    RunResult b;
    {
        // The jthreads join when this block ends, so both runs have finished before any assertion
        // reads a or b.
        std::jthread one([&] { a = run_quarn({"generate"}, options); });
        std::jthread two([&] { b = run_quarn({"--config", "second.toml", "generate"}, options); });
    }
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_THAT(a.err, HasSubstr("completed: 1 written"));
    EXPECT_THAT(b.err, HasSubstr("completed: 1 written"));
    // Each clause id appears as a quoted TOML table key in the one shared manifest, and no lock
    // file is left behind.
    const std::string manifest = dir.read("gen/manifest.toml");
    EXPECT_THAT(manifest, HasSubstr("[\"" + kAdd + "\"]"));
    EXPECT_THAT(manifest, HasSubstr("[\"" + kSub + "\"]"));
    EXPECT_FALSE(dir.exists("gen/manifest.toml.lock"));
    // generate --check over the shared manifest must pass with the default config.
    const RunResult check = run_quarn({"generate", "--check"}, options);
    EXPECT_EQ(check.status, 0) << check.err;
}

// Started from a subdirectory, extract hands the model paths below the
// project root, which read_source reads; a path outside is refused.
TEST_F(SoundProject, ExtractFromASubdirectoryRecordsPathsTheToolsRead) {
    configure(server.base_url());
    dir.write("src/parser/lexer.rs", "fn lex() {}\n");
    TempDir other;
    other.write("x.rs", "fn x() {}\n");
    // read_source is given a path relative to the project root, not to the working directory src/.
    server.push(tool("read_source", {{"path", "src/parser/lexer.rs"}}));
    server.push(tool("get_assignment", json::object()));
    server.push(ScriptStep::text("done"));
    const fs::path src = dir.path() / "src";
    // Run from dir/src, so "parser" names src/parser. --dry-run writes nothing.
    RunResult r = run({"extract", "parser", "--no-audit", "--dry-run"}, src);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<testing::RecordedRequest> requests = server.requests();
    // Three requests: the opening one, the one carrying read_source's result, and the one carrying
    // get_assignment's.
    ASSERT_EQ(requests.size(), 3u);
    // The last message of the second request holds read_source's result: no error flag, and the
    // file's text.
    const json read = requests[1].body_json()["messages"].back()["content"][0];
    EXPECT_FALSE(read.value("is_error", false)) << read;
    EXPECT_THAT(read["content"].get<std::string>(), HasSubstr("fn lex() {}"));
    const json assignment =
        json::parse(requests[2].body_json()["messages"].back()["content"][0]["content"].get<std::string>());
    // The assignment lists the source file relative to the project root, not to src/.
    EXPECT_EQ(assignment["groups"][0]["source_files"], json::array({"src/parser/lexer.rs"})) << assignment;

    // Three paths outside the root: the other temporary directory relative to src, the same
    // directory as an absolute path, and the filesystem root.
    for (const std::string& outside :
         {fs::relative(other.path(), src).string(), other.path().string(), std::string("/")}) {
        r = run({"extract", outside, "--no-audit"}, src);
        EXPECT_EQ(r.status, 1) << outside;
        EXPECT_EQ(r.err, "Error: source path is outside the project root: " + outside + "\n");
    }
    // Still three requests: each refusal happened before any request reached the model.
    EXPECT_EQ(server.requests().size(), 3u);
}

// A wrong key: every agent errors, the summary is printed and the run fails;
// what was done is kept. One agent that did not error keeps the run green.
TEST_F(SoundProject, ARunWhereEveryAgentErroredFails) {
    configure(server.base_url(), "[runner.python]\ntest_dir = \"gen\"\n");
    dir.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    dir.write("src/api/users.py", "def get(): pass\n");
    // An error body in the Anthropic API's error shape, answered with HTTP status 401.
    const json denied = {{"type", "error"},
                         {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}};
    server.push(ScriptStep::raw(401, denied.dump()));
    RunResult r = run({"generate"});
    // Exit 1 when every agent errored. The summary still ends with the totals line.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("errored: 0 written"));
    EXPECT_THAT(r.err, ::testing::EndsWith("\n0 generated, 1 errors\n"));
    // The manifest is still written, although nothing was generated.
    EXPECT_TRUE(dir.exists("gen/manifest.toml"));

    server.push(ScriptStep::raw(401, denied.dump()));
    // extract fails the same way and ends with its own totals line.
    r = run({"extract", "--no-audit"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, ::testing::EndsWith("\n0 written, 1 errors\n"));

    // An agent that ended without error keeps the run green.
    server.push(ScriptStep::text("nothing to do"));
    r = run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// An answer that does not decode fails the agent with the member that was
// wrong and why, not only that the body did not decode.
TEST_F(SoundProject, UndecodableAnswersNameTheMember) {
    configure(server.base_url(), "[runner.python]\ntest_dir = \"gen\"\n");
    dir.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    // Each pair holds a body that is valid JSON but does not fit the expected response, and the
    // member path the error must name. The two bodies are output_tokens given as a string, and a
    // tool_use block with no id.
    const std::vector<std::pair<json, std::string>> answers = {
        {{{"content", json::array({{{"type", "text"}, {"text", "hi"}}})},
          {"stop_reason", "end_turn"},
          {"usage", {{"input_tokens", 1}, {"output_tokens", "5"}}}},
         "usage.output_tokens: expected an integer, got a string"},
        {{{"content", json::array({{{"type", "tool_use"}, {"name", "get_assignment"}, {"input", json::object()}}})},
          {"stop_reason", "tool_use"},
          {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}},
         "content[0].id: missing"},
    };
    // Each body is answered with status 200 in a separate generate run, and each run must exit 1.
    for (const auto& [answer, message] : answers) {
        server.push(ScriptStep::raw(200, answer.dump()));
        const RunResult r = run({"generate"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr("invalid response from provider: " + message)) << r.err;
    }
}

// `--config quarn.toml` names the working directory as the project root.
TEST_F(SoundProject, ABareConfigPathGivesTheProjectRootDot) {
    configure(server.base_url(), "[runner.python]\ntest_dir = \"gen\"\n");
    dir.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    // The second request carries get_assignment's result, which holds project_root.
    server.push(tool("get_assignment", json::object()));
    server.push(ScriptStep::text("done"));
    // --config is the bare file name, with no directory part.
    const RunResult r = run({"generate", "--config", "quarn.toml"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json assignment =
        json::parse(server.requests()[1].body_json()["messages"].back()["content"][0]["content"].get<std::string>());
    // The root comes out as "." rather than as an absolute path.
    EXPECT_EQ(assignment["project_root"], ".");
}

// Into a file or pipe a dry run's draft arrives as the model wrote it.
TEST_F(SoundProject, DryRunDraftsArePrintedAsWritten) {
    configure(server.base_url());
    dir.write("src/api/users.py", "def get(): pass\n");
    // The draft uses \r\n line ends, to show they come through unchanged.
    const std::string draft = "# Api\r\n\r\n## Users\r\n\r\n- **MUST** answer 404\r\n";
    server.push(tools({json::array({"write_spec", {{"target_path", "api.quarn.md"}, {"content", draft}}})}));
    server.push(ScriptStep::text("done"));
    const RunResult r = run({"extract", "--no-audit", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The header line names the absolute target path. The draft follows as is, then one newline.
    EXPECT_EQ(r.out, "# --- " + (dir.path() / "quarn/").string() + "api.quarn.md ---\n" + draft + "\n");
}

// PATH is accepted, not used, and a warning says so.
TEST_F(SoundProject, AnUnusedPathIsNamedInOneWarning) {
    configure(server.base_url(), "[runner.python]\ntest_dir = \"gen\"\n");
    // The one clause is marked PENDING MUST. No script steps are pushed, so the fake server has no
    // answers queued for these runs.
    dir.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **PENDING MUST** add two numbers\n");
    const std::string warning = "warning: PATH 'quarn/calc.quarn.md' is not used: every spec is covered\n";
    // Both run and generate are given the spec path as PATH.
    for (const std::string command : {"run", "generate"}) {
        const RunResult r = run({command, "quarn/calc.quarn.md"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, ::testing::StartsWith(warning)) << command;
        // No second copy of the warning follows its first, so it is printed exactly once.
        EXPECT_EQ(r.err.find(warning, 1), std::string::npos) << command;
    }
    // Without PATH, no warning appears at all.
    const RunResult r = run({"generate"});
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("warning:")));
}

}  // namespace
}  // namespace quarn::e2e
