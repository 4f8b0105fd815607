// `quarn generate` end to end: the binary against the scripted fake model
// server on 127.0.0.1, on small projects per language, with the real checkers
// and test runners, then `quarn run` on what the agents wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// A project with its quarn.toml pointing at the fake model server.
class GenProject {
public:
    // Builds a project directory whose quarn.toml names the project calc, reads specs from quarn/,
    // uses the model fake-model with the given parallelism, and points the anthropic client at
    // this test's server. The key is read from QUARN_E2E_MODEL_KEY. runner_table is appended
    // verbatim after a blank line, so it must be complete TOML table text, for example
    // kPythonRunner.
    GenProject(const FakeModelServer& server, const std::string& runner_table, std::uint64_t parallelism = 1) {
        dir_.write(
            "quarn.toml",
            "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[generator]\nmodel = \"fake-model\"\n"
            "parallelism = " +
                std::to_string(parallelism) +
                "\n\n[generator.anthropic]\napi_key_env = \"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" + server.base_url() +
                "\"\n\n" + runner_table);
        // run() points TMPDIR here, and the Rust test later checks that this directory is empty.
        // So it has to exist before the first run.
        fs::create_directories(dir_.path() / "tmp");
    }

    // The accessors pass straight through to the owned TempDir, with paths taken relative to the
    // project root.
    [[nodiscard]] const fs::path& root() const { return dir_.path(); }
    void write(const fs::path& relative, std::string_view text) const { dir_.write(relative, text); }
    [[nodiscard]] std::string read(const fs::path& relative) const { return dir_.read(relative); }
    [[nodiscard]] bool exists(const fs::path& relative) const { return dir_.exists(relative); }

    // Runs the binary in the project with a fixed environment: the model key the config names,
    // TMPDIR inside the project, and a cargo target directory under the system temp directory.
    // That cargo path is the same for every GenProject, so Rust tests share one build directory.
    // PYTEST_ADDOPTS and the proxy variables are listed with std::nullopt rather than a value.
    [[nodiscard]] RunResult run(const std::vector<std::string>& args) const {
        RunOptions options;
        options.env = {
            {"QUARN_E2E_MODEL_KEY", "sk-e2e"},
            {"TMPDIR", (dir_.path() / "tmp").string()},
            {"RUST_BACKTRACE", "0"},
            {"CARGO_TARGET_DIR", (fs::temp_directory_path() / "quarn-e2e-generate-cargo-target").string()},
            {"PYTEST_ADDOPTS", std::nullopt},
            {"http_proxy", std::nullopt},
            {"HTTP_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},
            {"ALL_PROXY", std::nullopt},
        };
        // The status, stdout and stderr come back together in the RunResult, so callers can print
        // stderr when an expectation fails.
        return dir_.run(args, options);
    }

    // The clause identifiers `generate --check` lists as stale.
    [[nodiscard]] std::vector<std::string> stale() const {
        // `generate --check` is not read-only: the first test shows it creating the manifest and
        // pruning entries. Calling stale() can therefore change the project.
        const RunResult r = run({"generate", "--check"});
        std::vector<std::string> ids;
        const std::string marker = "  stale: ";
        // Each match of the marker yields the text after it up to the next newline. For "  stale:
        // a::b::c\n" that gives "a::b::c". If the last id has no newline, end is npos, substr
        // takes the rest of the text, and at becomes npos, which ends the loop.
        for (std::size_t at = 0; (at = r.err.find(marker, at)) != std::string::npos;) {
            at += marker.size();
            const std::size_t end = r.err.find('\n', at);
            ids.push_back(r.err.substr(at, end - at));
            at = end;
        }
        return ids;
    }

private:
    // The project directory lives exactly as long as this GenProject.
    TempDir dir_;
};

// The spec has four clauses, but one is PENDING, so the tests below count three as stale. Ids are
// built from the spec name, the section and the keyword with the text, lowercased and joined with
// underscores, for example calc::adding::must_add_two_numbers. The source line is what the system
// prompt lists for read_source.
const char* kCalcSpec =
    "# Calc\n\nsource: calc/ops.py\n\n## Adding\n\n- **MUST** add two numbers\n- **MUST** treat zero as neutral\n"
    "- **PENDING MUST** add matrices\n\n## Naming\n\n- **SHOULD** name the module calc\n";

// Generated Python tests and the manifest both live under quarn/quarn-gen/. The env table keeps
// Python from writing bytecode files into the project.
const char* kPythonRunner =
    "[runner.python]\ntest_dir = \"quarn/quarn-gen/\"\n\n[runner.python.env]\nPYTHONDONTWRITEBYTECODE = \"1\"\n";

// Sets up a package calc with add in ops.py. pytest.ini puts the project root on pythonpath so the
// generated tests can import calc, and it turns off pytest's cache plugin.
void python_calc(const GenProject& p) {
    p.write("quarn/calc.quarn.md", kCalcSpec);
    p.write("calc/__init__.py", "");
    p.write("calc/ops.py", "def add(a, b):\n    return a + b\n");
    p.write("pytest.ini", "[pytest]\npythonpath = .\naddopts = -p no:cacheprovider\n");
}

// Covers the full cycle of one project: check, generate, what the model was sent, run, a second
// run that needs no model, --force, a changed clause and a removed section.
TEST(Generate, PythonProjectFromCheckToRunAndASecondRunThatGeneratesNothing) {
    FakeModelServer server;
    GenProject p(server, kPythonRunner);
    python_calc(p);

    // Fresh project: --check lists the three non-pending clauses, creates the
    // test directory and an empty manifest, and fails.
    RunResult r = p.run({"generate", "--check"});
    // Exit status 1 means stale clauses remain. All of the report goes to stderr, so stdout stays
    // empty.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "  stale: calc::adding::must_add_two_numbers\n  stale: calc::adding::must_treat_zero_as_neutral\n"
                     "  stale: calc::naming::should_name_the_module_calc\n\n0 generated, 0 errors\n3 stale clauses\n");
    EXPECT_TRUE(p.exists("quarn/quarn-gen/manifest.toml"));
    // --check plans without contacting the model.
    EXPECT_TRUE(server.requests().empty());

    const std::string add = "calc::adding::must_add_two_numbers";
    const std::string zero = "calc::adding::must_treat_zero_as_neutral";
    const std::string naming = "calc::naming::should_name_the_module_calc";
    // Each push is one scripted model reply, answered in order, so seven pushes produce seven
    // requests. Request k carries the tool results of reply k-1 in its last message.
    server.push(tool("get_assignment", json::object()));
    // start_line 2 asks for the file from its second line on. That is "    return a + b\n" (17
    // bytes) out of 32 bytes in total: 15 for the def line plus 17.
    server.push(tools({json::array({"list_source_files", {{"pattern", "**/*.py"}}}),
                       json::array({"read_source", {{"path", "calc/ops.py"}, {"start_line", 2}}})}));
    // Both batched tests belong to the Adding section. Below they land in one file,
    // adding_test.py, in the order they were written.
    server.push(tool(
        "write_tests_batch",
        {{"tests",
          {{{"clause_id", add},
            {"code", "from calc.ops import add\n\ndef " + test_name(add) + "():\n    assert add(2, 3) == 5\n"}},
           {{"clause_id", zero},
            {"code", "def " + test_name(zero) + "():\n    from calc.ops import add\n    assert add(7, 0) == 7"}}}}}));
    server.push(tool("write_test", {{"clause_id", naming},
                                    {"code", "def " + test_name(naming) +
                                                 "():\n    import calc\n    assert calc.__name__ == 'calc'"}}));
    // The id list holds two clause ids and the number 42. The result checked below has two
    // entries, so the non-string entry produces no result.
    server.push(tool("check_compiles", {{"clause_ids", {add, naming, 42}}}));
    server.push(tool("report_progress",
                     {{"status", "done"}, {"message", "3 tests"}, {"clauses_completed", 3}, {"clauses_total", 3}}));
    // A plain text reply with no tool call ends the agent's loop.
    server.push(ScriptStep::text("All three tests are written."));

    r = p.run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Seven turns matches the seven scripted replies. The progress line quotes the
    // clauses_completed and clauses_total values from the report_progress call.
    EXPECT_EQ(r.err, "1 assignments, 3 clauses to generate\n"
                     "  [agent agent_0] done: 3 tests (3/3)\n"
                     "  [agent agent_0] completed: 3 written, 0 write errors, 7 turns, 310/65 tokens (in/out)\n"
                     "\n3 generated, 0 errors\n");
    // The file opens with a newline. The zero test's code had no final newline, but one was added
    // after it.
    EXPECT_EQ(p.read("quarn/quarn-gen/calc/adding_test.py"),
              "\nfrom calc.ops import add\n\ndef " + test_name(add) + "():\n    assert add(2, 3) == 5\n\ndef " +
                  test_name(zero) + "():\n    from calc.ops import add\n    assert add(7, 0) == 7\n");
    // The Naming clause goes to its own file, named after its section.
    EXPECT_TRUE(p.exists("quarn/quarn-gen/calc/naming_test.py"));
    const std::string manifest = p.read("quarn/quarn-gen/manifest.toml");
    // Each clause id appears in the manifest as a quoted TOML table key, ["id"].
    for (const auto& id : {add, zero, naming}) EXPECT_THAT(manifest, HasSubstr("[\"" + id + "\"]"));
    EXPECT_THAT(manifest, HasSubstr("model = \"agent\""));

    // What the model saw.
    const auto requests = server.requests();
    // One request per scripted reply. More requests would mean the agent kept going after the text
    // reply.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].path, "/v1/messages");
    const json first = requests[0].body_json();
    EXPECT_EQ(first["model"], "fake-model");
    // The source line of the spec appears in the system prompt as a file to read with read_source.
    EXPECT_THAT(first["system"][0]["text"].get<std::string>(),
                HasSubstr("read the source files for the code under test with `read_source`:\n  - calc/ops.py\n"));
    EXPECT_EQ(first["messages"][0]["content"][0]["text"],
              "Begin assignment agent_0. Call `get_assignment` first to see your work, then proceed.");
    // The tool count checks the full tool list sent to the model.
    ASSERT_EQ(first["tools"].size(), 7u);
    // Returns the given content block of the last message in a request. That message holds the
    // tool results for the reply before that request.
    const auto result_of = [&](std::size_t request, std::size_t block) {
        const json body = requests[request].body_json();
        return body["messages"][body["messages"].size() - 1]["content"][block];
    };
    // Only a prefix of the assignment JSON is compared. It stops at content_hash, whose value
    // depends on the clause text.
    const std::string assignment = result_of(1, 0)["content"];
    EXPECT_THAT(
        assignment,
        HasSubstr(
            R"("target_language":"python","source_paths":["calc/ops.py"],"groups":[{"section_path":"Calc > Adding","clauses":[{"id":"calc::adding::must_add_two_numbers","keyword":"MUST","text":"add two numbers","condition":null,"temporal":null,"content_hash":")"));
    const json listing = json::parse(result_of(2, 0)["content"].get<std::string>());
    EXPECT_EQ(listing["pattern"], "**/*.py");
    // The file order is not fixed, so the match ignores order. The StartsWith check below still
    // pins the key order of the JSON object.
    EXPECT_THAT(listing["files"].get<std::vector<std::string>>(),
                ::testing::UnorderedElementsAre("calc/ops.py", "calc/__init__.py"));
    EXPECT_EQ(listing["count"], 2);
    EXPECT_THAT(result_of(2, 0)["content"].get<std::string>(),
                ::testing::StartsWith(R"({"pattern":"**/*.py","files":[)"));
    // The whole result string is compared, which fixes key order, the trimmed content and
    // total_bytes 32.
    EXPECT_EQ(result_of(2, 1)["content"],
              R"({"path":"calc/ops.py","content":"    return a + b\n","start_line":2,"end_line":2,"total_bytes":32})");
    // Request 5 answers the sixth reply's predecessor, check_compiles. It has two results, one for
    // each string clause id.
    const json compile = json::parse(result_of(5, 0)["content"].get<std::string>());
    EXPECT_EQ(compile["results"].size(), 2u);
    EXPECT_EQ(compile["results"][0]["status"], "ok");
    EXPECT_EQ(result_of(6, 0)["content"], R"({"acknowledged":true})");

    // The written tests run and pass.
    r = p.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("add two numbers"));
    EXPECT_THAT(r.out, Not(HasSubstr("✗")));

    // Nothing is stale any more.
    r = p.run({"generate"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "All tests up to date, nothing to generate.\n\n0 generated, 0 errors\n");
    EXPECT_EQ(server.requests().size(), 7u);
    r = p.run({"generate", "--check"});
    EXPECT_EQ(r.status, 0);
    // When nothing is stale, --check exits 0 and prints only the totals line.
    EXPECT_EQ(r.err, "\n0 generated, 0 errors\n");
    EXPECT_EQ(p.stale().size(), 0u);

    // --force counts every non-pending clause; a changed clause is stale again.
    r = p.run({"generate", "--check", "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("\n3 stale clauses\n"));
    // The MAY line is appended after the Naming section's clause, so its id is under calc::naming.
    // The other clauses keep their text and are not stale.
    p.write("quarn/calc.quarn.md", std::string(kCalcSpec) + "- **MAY** print its version\n");
    EXPECT_EQ(p.stale(), std::vector<std::string>{"calc::naming::may_print_its_version"});

    // A removed section's entries are pruned from the manifest.
    p.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    r = p.run({"generate", "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string pruned = p.read("quarn/quarn-gen/manifest.toml");
    EXPECT_THAT(pruned, HasSubstr(add));
    EXPECT_THAT(pruned, Not(HasSubstr(naming)));
}

// A manifest that does not parse counts as empty: all three clauses are stale.
TEST(Generate, CheckNeverRewritesACorruptManifestAndGenerateKeepsItAsBak) {
    FakeModelServer server;
    GenProject p(server, kPythonRunner);
    python_calc(p);
    const std::string corrupt = "this is [not toml\n";
    p.write("quarn/quarn-gen/manifest.toml", corrupt);

    RunResult r = p.run({"generate", "--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("3 stale clauses"));
    // --check leaves the corrupt file byte for byte as it was.
    EXPECT_EQ(p.read("quarn/quarn-gen/manifest.toml"), corrupt);

    // The one reply has no tool call, so no test is written. The manifest is still rewritten, and
    // the old text is kept in manifest.toml.bak.
    server.push(ScriptStep::text("nothing to do"));
    r = p.run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("1 assignments, 3 clauses to generate\n"));
    EXPECT_EQ(p.read("quarn/quarn-gen/manifest.toml.bak"), corrupt);
    EXPECT_NE(p.read("quarn/quarn-gen/manifest.toml"), corrupt);
}

// Two runs side by side: the second generates a spec written after the
// first read its specs, and the first, ending last, keeps the second's entry
// in the manifest; it drops the one its model wrote for a clause no spec
// holds.
TEST(Generate, ARunEndingLastKeepsAnotherRunsEntriesForASpecItNeverRead) {
    // Each run gets its own server and script. The second run reads a copy of quarn.toml whose
    // base_url names the second server.
    FakeModelServer first_server;
    FakeModelServer second_server;
    GenProject p(first_server, kPythonRunner);
    python_calc(p);
    std::string second_config = p.read("quarn.toml");
    // find must locate the first server's URL, which it does because the constructor wrote it into
    // the config.
    second_config.replace(second_config.find(first_server.base_url()), first_server.base_url().size(),
                          second_server.base_url());
    p.write("quarn-second.toml", second_config);

    const std::string add = "calc::adding::must_add_two_numbers";
    const std::string nowhere = "calc::adding::must_not_exist";
    const std::string extra = "extra::things::must_exist";
    // The first run's first write waits until the second run is over.
    ScriptStep slow = tool("write_test", {{"clause_id", add}, {"code", "def " + test_name(add) + "():\n    pass\n"}});
    slow.delay_ms = 5000;
    first_server.push(slow);
    first_server.push(
        tool("write_test", {{"clause_id", nowhere}, {"code", "def " + test_name(nowhere) + "():\n    pass\n"}}));
    first_server.push(ScriptStep::text("done"));
    second_server.push(
        tool("write_test", {{"clause_id", extra}, {"code", "def " + test_name(extra) + "():\n    pass\n"}}));
    second_server.push(ScriptStep::text("done"));

    // The first generate runs on its own thread and captures p by reference. A future from
    // std::async waits in its destructor, so even an early ASSERT return joins the run before p is
    // destroyed.
    std::future<RunResult> first = std::async(std::launch::async, [&] { return p.run({"generate"}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms, for at most 30 s, until the first request reaches the server. By then the
    // first run has planned from the specs on disk.
    while (first_server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(first_server.requests().empty()) << "the first run has read its specs";
    // Written after the first run has read its specs, so that run never sees the extra spec.
    p.write("quarn/extra.quarn.md", "# Extra\n\n## Things\n\n- **MUST** exist\n");
    const RunResult second = p.run({"--config", "quarn-second.toml", "generate"});
    EXPECT_EQ(second.status, 0) << second.err;
    // The second run ends first and records its own entry.
    EXPECT_THAT(p.read("quarn/quarn-gen/manifest.toml"), HasSubstr("[\"" + extra + "\"]"));
    const RunResult r = first.get();
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string manifest = p.read("quarn/quarn-gen/manifest.toml");
    EXPECT_THAT(manifest, HasSubstr("[\"" + add + "\"]"));
    EXPECT_THAT(manifest, HasSubstr("[\"" + extra + "\"]")) << "the second run's entry";
    // The first run ends last and writes the merged manifest. It keeps add, keeps the second run's
    // extra entry, and drops nowhere.
    EXPECT_THAT(manifest, Not(HasSubstr(nowhere)));
    // Only add was written, so the other two clauses of the calc spec are still stale.
    EXPECT_EQ(p.stale(), (std::vector<std::string>{"calc::adding::must_treat_zero_as_neutral",
                                                   "calc::naming::should_name_the_module_calc"}));
}

// The scripted replies are shared by both agents and handed out in request order. Which agent gets
// the 401 depends on timing, so the error lines are matched without an agent name.
TEST(Generate, ParallelAgentsWithOneFailingAndVerboseLines) {
    FakeModelServer server({
        tool("get_assignment", json::object()),
        tool("get_assignment", json::object()),
        ScriptStep::raw(401, "key revoked"),
        ScriptStep::text("done"),
    });
    // Parallelism 4 still yields two assignments, one per section: Adding with two clauses and
    // Naming with one.
    GenProject p(server, kPythonRunner, 4);
    python_calc(p);

    const RunResult r = p.run({"generate", "--verbose"});
    // One agent failing does not fail the command. It exits 0 and reports 1 error in the totals.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("2 assignments, 3 clauses to generate\n"));
    EXPECT_THAT(r.err, HasSubstr("  [agent agent_0] starting: 1 groups, 2 clauses\n"));
    EXPECT_THAT(r.err, HasSubstr("  [agent agent_1] starting: 1 groups, 1 clauses\n"));
    EXPECT_THAT(r.err, HasSubstr("] errored: authentication error: key revoked\n"));
    EXPECT_THAT(r.err, HasSubstr("] completed: 0 written, 0 write errors, "));
    EXPECT_THAT(r.err,
                HasSubstr("] errored: 0 written, 0 write errors, 0 turns, 0/0 tokens (in/out)\n"
                          "    error: agent loop failed after 1 attempt(s): authentication error: key revoked\n"));
    EXPECT_THAT(r.err, HasSubstr("\n0 generated, 1 errors\n"));
    // Four requests in all answer the four scripted replies.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(Generate, VerboseAddsTheCacheLineOnlyWhenTheCacheWasUsed) {
    // The reply's usage reports cache reads and creations, which verbose mode prints on a separate
    // cache line.
    FakeModelServer server({ScriptStep::from_json({{"reply",
                                                    {{"text", "done"},
                                                     {"usage",
                                                      {{"input_tokens", 5},
                                                       {"output_tokens", 1},
                                                       {"cache_read_input_tokens", 300},
                                                       {"cache_creation_input_tokens", 40}}}}}})});
    GenProject p(server, kPythonRunner);
    python_calc(p);
    RunResult r = p.run({"generate", "--verbose"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 0 written, 0 write errors, 1 turns, 5/1 tokens (in/out)\n"
                                 "    cache: 300 read, 40 created\n"));

    // Nothing was written by the first run, so the clauses are still stale and each further
    // generate calls the model again. This reply reports no cache tokens.
    server.push(ScriptStep::text("done"));
    r = p.run({"generate", "--verbose"});
    EXPECT_THAT(r.err, Not(HasSubstr("cache:")));
    // This usage has cache reads but the run is not verbose, so no cache line is printed either.
    server.push(ScriptStep::from_json(
        {{"reply", {{"text", "done"}, {"usage", {{"input_tokens", 5}, {"cache_read_input_tokens", 300}}}}}}));
    r = p.run({"generate"});
    EXPECT_THAT(r.err, Not(HasSubstr("cache:")));
}

// Calls run_quarn directly rather than p.run so the key variable can be passed as std::nullopt.
TEST(Generate, AMissingApiKeyFailsAfterThePlanWithoutTouchingTheManifest) {
    FakeModelServer server;
    GenProject p(server, kPythonRunner);
    python_calc(p);
    RunOptions options;
    options.cwd = p.root();
    options.env = {{"QUARN_E2E_MODEL_KEY", std::nullopt}};
    const RunResult r = run_quarn({"generate"}, options);
    EXPECT_EQ(r.status, 1);
    // The plan is printed before the error, so the key is only needed once agents start.
    EXPECT_THAT(r.err, HasSubstr("1 assignments, 3 clauses to generate\nError: "));
    EXPECT_THAT(r.err, HasSubstr("QUARN_E2E_MODEL_KEY"));
    // Unlike --check, this failure happens before any manifest is created.
    EXPECT_FALSE(p.exists("quarn/quarn-gen/manifest.toml"));
}

TEST(Generate, ModelSuppliedPathsStayInsideTheProjectAndTerminalTextIsDefused) {
    FakeModelServer server;
    GenProject p(server, kPythonRunner);
    python_calc(p);
    // The secret sits in the parent of the project root. The up symlink inside the project leads
    // to that parent.
    p.write("../secret.txt", "top secret\n");
    fs::create_directory_symlink(p.root().parent_path(), p.root() / "up");
    // The explicit length keeps the embedded NUL: 11 bytes for calc/ops.py, 1 NUL, then 17 for the
    // rest, 29 in all.
    const std::string nul_path = std::string("calc/ops.py\0/../../secret.txt", 29);

    // Four reads aim outside the project: a relative .. path, an absolute path, a path through the
    // symlink and the NUL path. The listing asks for .txt files.
    server.push(tools({json::array({"read_source", {{"path", "../secret.txt"}}}),
                       json::array({"read_source", {{"path", (p.root().parent_path() / "secret.txt").string()}}}),
                       json::array({"read_source", {{"path", "up/secret.txt"}}}),
                       json::array({"read_source", {{"path", nul_path}}}),
                       json::array({"list_source_files", {{"pattern", "**/*.txt"}}})}));
    // The first three writes use clause ids made of path-like parts or control bytes. The compile
    // check names a path-like id. The progress report carries control bytes and a newline.
    server.push(tools(
        {json::array({"write_test", {{"clause_id", "..::..::must_escape"}, {"code", "x"}}}),
         json::array({"write_test", {{"clause_id", "/tmp::x::must_escape"}, {"code", "x"}}}),
         json::array({"write_test", {{"clause_id", "calc::a\x1b[2Jb::must_x"}, {"code", "x"}}}),
         json::array({"check_compiles", {{"clause_ids", {"..::..::..::etc::passwd"}}}}),
         json::array({"report_progress", {{"status", "ok\x1b[31m"}, {"message", "line\nforged\u009b2J line"}}})}));
    server.push(ScriptStep::text("done"));

    const RunResult r = p.run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    // Three requests: the original prompt and one per tool reply.
    ASSERT_EQ(requests.size(), 3u);
    // Message 2 of request 1 holds the results of the first reply's five tool calls.
    const json reads = requests[1].body_json()["messages"][2]["content"];
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(reads[i]["is_error"].get<bool>()) << reads[i];
        EXPECT_THAT(reads[i]["content"].get<std::string>(), Not(HasSubstr("top secret")));
    }
    // The relative path and the symlinked path are both reported as outside the project root. The
    // absolute and NUL paths are only checked as errors without the secret.
    EXPECT_THAT(reads[0]["content"].get<std::string>(), HasSubstr("is outside the project root"));
    EXPECT_THAT(reads[2]["content"].get<std::string>(), HasSubstr("is outside the project root"));
    // The listing finds no .txt file, so nothing outside the project shows up.
    EXPECT_EQ(reads[4]["content"], R"({"pattern":"**/*.txt","files":[],"count":0})");

    // Message 4 of request 2 holds the results of the second reply's calls.
    const json writes = requests[2].body_json()["messages"][4]["content"];
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(writes[i]["is_error"].get<bool>()) << writes[i];
        EXPECT_THAT(writes[i]["content"].get<std::string>(), HasSubstr("refusing clause id"));
    }
    // A refused compile check comes back as an ordinary result with status error, not as a tool
    // error.
    EXPECT_THAT(writes[3]["content"].get<std::string>(), HasSubstr(R"("status":"error")"));
    EXPECT_FALSE(fs::exists(p.root().parent_path() / "must_escape_test.py"));
    EXPECT_FALSE(fs::exists("/tmp/x_test.py"));

    // No escape byte, and no encoding of the other control character, reaches stderr.
    EXPECT_THAT(r.err, Not(HasSubstr("\x1b")));
    EXPECT_THAT(r.err, Not(HasSubstr("\xC2\x9B")));
    // Each control character in the status and message is printed as the replacement character
    // U+FFFD. That includes the newline, so the forged text stays on the agent's line.
    EXPECT_THAT(r.err, HasSubstr("  [agent agent_0] ok\xEF\xBF\xBD[31m: line\xEF\xBF\xBD"
                                 "forged\xEF\xBF\xBD"
                                 "2J line (0/0)\n"));
    // The three refused writes count as write errors. The refused compile check and progress
    // report do not.
    EXPECT_THAT(r.err, HasSubstr("completed: 0 written, 3 write errors"));
    EXPECT_THAT(r.err, HasSubstr("    write_error[..::..::must_escape]: refusing clause id '..::..::must_escape': "));
    EXPECT_THAT(r.err, HasSubstr("\n0 generated, 3 errors\n"));
}

// cargo runs offline, keeps going after a failing test, and runs tests on one thread. Generated
// tests go under gen.
const char* const kRustRunner =
    "[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1\"\ntest_dir = \"gen\"\n";

// The two clauses of write_rust_calc's spec.
const std::string kRustAdd = "calc::adding::must_add_two_numbers";
const std::string kRustZero = "calc::adding::must_treat_zero_as_neutral";

// A cargo package `calc` with add and sub, its tests in one file of the
// test directory, and a spec of two clauses.
void write_rust_calc(const GenProject& p) {
    // Cargo.toml declares the generated file as an integration test target named calc_adding. It
    // is built as its own crate that reaches the library through calc:: paths.
    p.write("Cargo.toml", "[package]\nname = \"calc\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n\n"
                          "[[test]]\nname = \"calc_adding\"\npath = \"gen/src/calc/adding_test.rs\"\n");
    p.write("src/lib.rs", "pub fn add(a: i64, b: i64) -> i64 { a + b }\npub fn sub(a: i64, b: i64) -> i64 { a - b }\n");
    p.write("quarn/calc.quarn.md", "# Calc\n\nsource: src/lib.rs\n\n## Adding\n\n- **MUST** add two numbers\n"
                                   "- **MUST** treat zero as neutral\n");
}

// add is written twice, the second time with a corrected assertion, so five turns are three
// writes, one check and the final text.
TEST(Generate, RustTestsMergeByFunctionNameAndRunUnderCargo) {
    FakeModelServer server;
    GenProject p(server, kRustRunner);
    write_rust_calc(p);
    const std::string& add = kRustAdd;
    const std::string& zero = kRustZero;
    const auto rust_test = [](const std::string& name, const std::string& body) {
        return "/// " + name + "\n#[test]\nfn " + name + "() {\n    " + body + "\n}\n";
    };
    server.push(tool("write_test",
                     {{"clause_id", add}, {"code", rust_test(test_name(add), "assert_eq!(calc::add(2, 2), 5);")}}));
    server.push(tool("write_test",
                     {{"clause_id", zero}, {"code", rust_test(test_name(zero), "assert_eq!(calc::add(7, 0), 7);")}}));
    server.push(tool("write_test",
                     {{"clause_id", add}, {"code", rust_test(test_name(add), "assert_eq!(calc::add(2, 3), 5);")}}));
    server.push(tool("check_compiles", {{"clause_ids", {add}}}));
    server.push(ScriptStep::text("done"));

    RunResult r = p.run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 3 written, 0 write errors, 5 turns"));
    // The file starts with an allow attribute. The second add test has replaced the first in
    // place, ahead of zero, and tests are separated by a blank line.
    EXPECT_EQ(p.read("gen/src/calc/adding_test.rs"),
              "#![allow(dead_code, clippy::all, non_snake_case, unused_imports)]\n\n" +
                  rust_test(test_name(add), "assert_eq!(calc::add(2, 3), 5);") + "\n" +
                  rust_test(test_name(zero), "assert_eq!(calc::add(7, 0), 7);"));
    // Compiled alone as a library, the file's #[test] functions are left out.
    const json compile =
        json::parse(server.requests()[4].body_json()["messages"][8]["content"][0]["content"].get<std::string>());
    EXPECT_EQ(compile["results"][0]["status"], "ok") << compile;
    EXPECT_TRUE(fs::is_empty(p.root() / "tmp")) << "rustc's output directory is removed";

    r = p.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("treat zero as neutral"));
    EXPECT_THAT(r.out, Not(HasSubstr("✗")));
}

// A model that writes each rust test self-contained, its `use` lines
// restated or regrouped: the file imports each name once and cargo builds
// it; a test that binds an imported name to something else is refused and
// the file left as it was.
TEST(Generate, RustSelfContainedTestsImportEachNameOnceAndCargoAgrees) {
    // Both first-run tests start with the same use line. The file must keep that import once.
    FakeModelServer server;
    GenProject p(server, kRustRunner);
    write_rust_calc(p);
    const std::string& add = kRustAdd;
    const std::string& zero = kRustZero;
    const auto rust_test = [](const std::string& uses, const std::string& name, const std::string& body) {
        return uses + "\n#[test]\nfn " + name + "() {\n    " + body + "\n}\n";
    };
    server.push(
        tool("write_test", {{"clause_id", add},
                            {"code", rust_test("use calc::add;\n", test_name(add), "assert_eq!(add(2, 3), 5);")}}));
    server.push(
        tool("write_test", {{"clause_id", zero},
                            {"code", rust_test("use calc::add;\n", test_name(zero), "assert_eq!(add(7, 0), 7);")}}));
    server.push(ScriptStep::text("done"));
    RunResult r = p.run({"generate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));

    // The first test again with its imports grouped and one more; then the
    // second binding `add` to another function.
    server.push(tool("write_test", {{"clause_id", add},
                                    {"code", rust_test("use calc::{\n    add,\n    sub,\n};\n", test_name(add),
                                                       "assert_eq!(sub(add(2, 3), 3), 2);")}}));
    // This test binds add to another function, which conflicts with the file's existing import of
    // add. The write is refused and the zero test keeps its first body.
    server.push(tool("write_test", {{"clause_id", zero},
                                    {"code", rust_test("use std::cmp::max as add;\n", test_name(zero),
                                                       "assert_eq!(add(7, 0), 7);")}}));
    server.push(ScriptStep::text("done"));
    // --force is needed because both clauses were current after the first run.
    r = p.run({"generate", "--force"});
    EXPECT_THAT(r.err, HasSubstr("completed: 1 written, 1 write errors"));
    EXPECT_THAT(r.err, HasSubstr("'add' is already declared in "));
    const std::string text = p.read("gen/src/calc/adding_test.rs");
    // The grouped import is split into two single use lines. The refused zero test still has its
    // first-run body.
    EXPECT_EQ(text, "#![allow(dead_code, clippy::all, non_snake_case, unused_imports)]\n\nuse calc::add;\n\nuse "
                    "calc::sub;\n\n#[test]\nfn " +
                        test_name(add) + "() {\n    assert_eq!(sub(add(2, 3), 3), 2);\n}\n\n#[test]\nfn " +
                        test_name(zero) + "() {\n    assert_eq!(add(7, 0), 7);\n}\n");

    r = p.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << text;
    // ✓ marks a passing clause, followed by the keyword padded to a fixed width and the clause
    // text.
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
}

// Each rust test wrapped in `mod tests { … }` with its own imports: the
// tests share the file's one module and cargo builds it.
TEST(Generate, RustTestsInAModuleShareTheFilesModuleUnderCargo) {
    FakeModelServer server;
    GenProject p(server, kRustRunner);
    write_rust_calc(p);
    const std::string& add = kRustAdd;
    const std::string& zero = kRustZero;
    // Wraps a test in a #[cfg(test)] mod tests with use super::* plus the given extra imports.
    const auto in_module = [](const std::string& uses, const std::string& name, const std::string& body) {
        return "#[cfg(test)]\nmod tests {\n    use super::*;\n" + uses + "\n    #[test]\n    fn " + name +
               "() {\n        " + body + "\n    }\n}\n";
    };
    server.push(
        tool("write_test", {{"clause_id", add},
                            {"code", in_module("    use calc::add;\n", test_name(add), "assert_eq!(add(2, 3), 5);")}}));
    server.push(tool("write_test",
                     {{"clause_id", zero},
                      {"code", in_module("    use calc::add;\n", test_name(zero), "assert_eq!(add(7, 0), 7);")}}));
    server.push(tool("write_test", {{"clause_id", add},
                                    {"code", in_module("    use calc::{add, sub};\n", test_name(add),
                                                       "assert_eq!(sub(add(2, 3), 3), 2);")}}));
    server.push(ScriptStep::text("done"));
    RunResult r = p.run({"generate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 3 written, 0 write errors"));
    const std::string text = p.read("gen/src/calc/adding_test.rs");
    // find equal to rfind means at most one mod tests block. An empty result would also pass this
    // check, but the cargo run below then needs both tests present.
    EXPECT_EQ(text.find("mod tests"), text.rfind("mod tests")) << text;

    r = p.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << text;
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
}

// Rust tests as a model rewrites them over several passes: a comment and an
// attribute of several lines above the first version, a helper with a blank
// line restated, a raw string of another test that names the test and holds
// a brace, then each test moved into a `mod tests`. Every step leaves one
// definition of each test and helper, and cargo builds and runs the file.
TEST(Generate, RustRewritesOverSeveralPassesLeaveOneDefinitionUnderCargo) {
    FakeModelServer server;
    GenProject p(server, kRustRunner);
    write_rust_calc(p);
    const std::string add = test_name(kRustAdd);
    const std::string zero = test_name(kRustZero);
    // twice(2) is add(2, 2), which is 4. The blank line inside the helper must not split it when
    // it is merged.
    const std::string twice = "fn twice(x: i64) -> i64 {\n    let y = add(x, x);\n\n    y\n}\n";
    // The raw string names add's test function and holds a closing brace, and neither must be
    // taken for a definition or the end of a block. The string does contain '}', so the first
    // assertion holds.
    const std::string zero_first =
        "use calc::add;\n\n#[test]\nfn " + zero + "() {\n    let note = r#\"not fn " + add +
        "() { \"}\" \"#;\n    assert!(note.contains('}'));\n    assert_eq!(add(7, 0), 7);\n}\n";
    // The first add version carries a comment line and a should_panic attribute spread over three
    // lines. Both go when add_second replaces it.
    const std::string add_first = "use calc::add;\n\n" + twice + "\n// " + add +
                                  ": adding.\n#[test]\n#[should_panic(\n    expected = \"left\"\n)]\nfn " + add +
                                  "() {\n    assert_eq!(twice(2), 5);\n}\n";
    const std::string add_second = "use calc::add;\n\n" + twice + "\n// " + add + ": adding, again.\n#[test]\nfn " +
                                   add + "() {\n    assert_eq!(add(2, 3), 5);\n    assert_eq!(twice(2), 4);\n}\n";
    const auto in_module = [](const std::string& name, const std::string& body) {
        return "#[cfg(test)]\nmod tests {\n    use super::*;\n\n    // " + name +
               " in the module.\n    #[test]\n    fn " + name + "() {\n        " + body + "\n    }\n}\n";
    };
    // add_second is written twice to show that rewriting the same code leaves one copy. The last
    // three writes move both tests into mod tests, the zero one twice.
    for (const auto& [id, code] : std::vector<std::pair<std::string, std::string>>{
             {kRustZero, zero_first},
             {kRustAdd, add_first},
             {kRustAdd, add_second},
             {kRustAdd, add_second},
             {kRustAdd, in_module(add, "assert_eq!(twice(2) + 1, 5);")},
             {kRustZero, in_module(zero, "assert_eq!(add(7, 0), 7);")},
             {kRustZero, in_module(zero, "assert_eq!(add(7, 0), 7);")},
         }) {
        server.push(tool("write_test", {{"clause_id", id}, {"code", code}}));
    }
    server.push(tool("check_compiles", {{"clause_ids", {kRustAdd, kRustZero}}}));
    server.push(ScriptStep::text("done"));

    RunResult r = p.run({"generate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 7 written, 0 write errors"));
    const std::string text = p.read("gen/src/calc/adding_test.rs");
    // Counts occurrences that may overlap, because the search restarts one byte after each match.
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("fn " + add + "()"), 1u) << text;
    EXPECT_EQ(count("fn " + zero + "()"), 1u) << text;
    EXPECT_EQ(count("fn twice("), 1u) << text;
    EXPECT_EQ(count("#[test]"), 2u) << text;
    EXPECT_EQ(count("should_panic"), 0u) << text;
    // The add_first and add_second comments are gone, and the one left is the comment inside the
    // module.
    EXPECT_EQ(count("// " + add), 1u) << text;
    EXPECT_EQ(count("mod tests"), 1u) << text;

    r = p.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << text;
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
}

// The compile check's result for the first clause of the last check_compiles
// call, the third request of a write, check, answer script.
json first_compile_result(const FakeModelServer& server) {
    return json::parse(
        server.requests()[2].body_json()["messages"][4]["content"][0]["content"].get<std::string>())["results"][0];
}

ScriptStep write_step(const std::string& clause_id, const std::string& code) {
    return tool("write_test", {{"clause_id", clause_id}, {"code", code}});
}

ScriptStep check_step(const std::string& clause_id) { return tool("check_compiles", {{"clause_ids", {clause_id}}}); }

// Written typescript is checked by the project's own tsc (never a download)
// and runs under the project's jest with `quarn run`.
TEST(Generate, TypeScriptTestsCompileWithTheProjectsTscAndRunUnderJest) {
    // kJestDir must hold an installed node_modules with tsc. It is symlinked into the project so
    // the project's own tsc and jest are the ones used.
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/tsc")) << "run scripts/install-deps";
    FakeModelServer server;
    GenProject p(server, "[runner.typescript]\ntest_dir = \"gen\"\n");
    fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
    // jest keeps its cache inside the project, and the babel config lets jest load TypeScript test
    // files.
    p.write("package.json",
            "{\"name\": \"calc\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
    p.write("babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'], plugins: "
                               "['@babel/plugin-transform-modules-commonjs'] };\n");
    p.write("src/ops.ts", "export function add(a: number, b: number): number {\n  return a + b;\n}\n");
    p.write("quarn/calc.quarn.md", "# Calc\n\nsource: src/ops.ts\n\n## Adding\n\n- **MUST** add two numbers\n"
                                   "- **MUST** treat zero as neutral\n");
    const std::string add = "calc::adding::must_add_two_numbers";
    const std::string zero = "calc::adding::must_treat_zero_as_neutral";
    const auto ts_test = [](const std::string& id, const std::string& body) {
        return "test('" + test_name(id) + "', () => {\n  " + body + "\n});\n";
    };
    const std::string imports = "import { test, expect } from '@jest/globals';\nimport { add } from '../../src/ops';\n";
    // add returns number, so assigning its result to a string must make the compile check fail.
    server.push(write_step(add, imports + "\n" + ts_test(add, "const sum: string = add(2, 3);")));
    server.push(check_step(add));
    server.push(ScriptStep::text("done"));
    RunResult r = p.run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json type_error = first_compile_result(server);
    EXPECT_EQ(type_error["status"], "error") << type_error;
    EXPECT_THAT(type_error["error"].get<std::string>(), HasSubstr("is not assignable to type 'string'"));

    // Deleting the file means the second run writes it anew rather than merging into the failing
    // version.
    fs::remove(p.root() / "gen/calc/adding.test.ts");
    server.push(
        write_step(add, imports + "\n" + ts_test(add, "const sum: number = add(2, 3);\n  expect(sum).toBe(5);")));
    // The zero test restates no imports and relies on those written with add in the same file.
    server.push(write_step(zero, ts_test(zero, "expect(add(7, 0)).toBe(7);")));
    server.push(check_step(add));
    server.push(ScriptStep::text("done"));
    r = p.run({"generate", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 0 write errors"));
    // The server keeps all seven requests. The second run's fourth request, index 6, carries the
    // check result in message 6.
    const json compile =
        json::parse(server.requests()[6].body_json()["messages"][6]["content"][0]["content"].get<std::string>());
    EXPECT_EQ(compile["results"][0]["status"], "ok") << compile;
    EXPECT_TRUE(p.exists("gen/calc/adding.test.ts"));

    // quarn run does not contact the model, so this environment sets no model key. npm stays
    // offline with its cache inside the project.
    RunOptions options;
    options.cwd = p.root();
    options.env = {{"TMPDIR", (p.root() / "tmp").string()},
                   {"CI", "true"},
                   {"NODE_OPTIONS", std::nullopt},
                   {"npm_config_offline", "true"},
                   {"npm_config_cache", (p.root() / "cache/npm").string()}};
    r = run_quarn({"run", "--color", "never"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   treat zero as neutral"));
}

// Without a tsc in the project or on PATH the check says so and fetches nothing.
TEST(Generate, TypeScriptWithoutACompilerIsAFailedCheckNotADownload) {
    FakeModelServer server;
    GenProject p(server, "[runner.typescript]\ntest_dir = \"gen\"\n");
    p.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    // PATH is limited to a directory holding only node, npx and npm, each a link to the host's
    // /usr/bin binary. fs::canonical throws if one is missing.
    const fs::path bin = p.root() / "bin";
    fs::create_directories(bin);
    for (const char* program : {"node", "npx", "npm"}) {
        fs::create_symlink(fs::canonical(fs::path("/usr/bin") / program), bin / program);
    }
    const std::string add = "calc::adding::must_add_two_numbers";
    server.push(write_step(add, "// a test of add\n"));
    server.push(check_step(add));
    server.push(ScriptStep::text("done"));
    RunOptions options;
    options.cwd = p.root();
    options.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"},
                   {"PATH", bin.string()},
                   {"npm_config_offline", "true"},
                   {"npm_config_cache", (p.root() / "cache/npm").string()}};
    const RunResult r = run_quarn({"generate"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(p.read("gen/calc/adding.test.ts"), "\n// a test of add\n");
    // The check reports that tsc could not be started instead of fetching it.
    EXPECT_EQ(first_compile_result(server)["error"],
              "failed to run compile check: cannot start 'tsc': No such file or directory");
    // npx keeps fetched packages under _npx in its cache, so an absent directory means nothing was
    // downloaded.
    EXPECT_FALSE(p.exists("cache/npm/_npx")) << "npx fetched a package";
}

TEST(Generate, JavaScriptLayoutCheckedByNode) {
    FakeModelServer server;
    GenProject p(server, "[runner.javascript]\ntest_dir = \"gen\"\n");
    p.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    const std::string add = "calc::adding::must_add_two_numbers";
    server.push(write_step(add, "// a test of add\n"));
    server.push(check_step(add));
    server.push(ScriptStep::text("done"));
    const RunResult r = p.run({"generate"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Like the other languages, the written file opens with a newline before the model's code.
    EXPECT_EQ(p.read("gen/calc/adding.test.js"), "\n// a test of add\n");
    const std::string system = server.requests()[0].body_json()["system"][0]["text"];
    EXPECT_THAT(system, HasSubstr("You are in TDD mode."));
    EXPECT_THAT(system, HasSubstr("Target language: javascript. "));
    EXPECT_THAT(system, HasSubstr("Use test() or it() with expect() assertions (Jest style).\n"));
    EXPECT_EQ(first_compile_result(server)["status"], "ok");
}

// Go tests are vetted by the real go tool and run under gotestsum.
TEST(Generate, GoTestsVettedByGoAndRunUnderGotestsum) {
    FakeModelServer server;
    GenProject p(server, "[runner.go]\ntest_dir = \"gen\"\n");
    p.write("go.mod", "module example.com/calc\n\ngo 1.19\n");
    p.write("calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n");
    p.write("quarn/calc.quarn.md", "# Calc\n\nsource: calc.go\n\n## Adding\n\n- **MUST** add two numbers\n");
    const std::string add = "calc::adding::must_add_two_numbers";
    const std::string go_test = "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
                                "func Test_calc__adding__must_add_two_numbers(t *testing.T) {\n"
                                "\tif calc.Add(2, 3) != 5 {\n\t\tt.Fatal(\"wrong sum\")\n\t}\n}\n";
    server.push(write_step(add, go_test));
    server.push(check_step(add));
    server.push(ScriptStep::text("done"));

    // HOME, the build cache and GOPATH all live in the project. GOPROXY off keeps go from
    // downloading, and GOTOOLCHAIN local keeps it on the installed toolchain.
    const std::string cache = (p.root() / "cache").string();
    RunOptions options;
    options.cwd = p.root();
    options.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"},
                   {"TMPDIR", (p.root() / "tmp").string()},
                   {"HOME", cache},
                   {"GOPROXY", "off"},
                   {"GOFLAGS", "-mod=mod"},
                   {"GOCACHE", cache + "/go-build"},
                   {"GOPATH", cache + "/go"},
                   {"GOTOOLCHAIN", "local"}};
    RunResult r = run_quarn({"generate"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The file lands at gen/<spec>/<section>_test.go, preceded by a newline.
    EXPECT_EQ(p.read("gen/calc/adding_test.go"), "\n" + go_test);
    const std::string system = server.requests()[0].body_json()["system"][0]["text"];
    EXPECT_THAT(system, HasSubstr("Target language: go. "));
    EXPECT_EQ(first_compile_result(server)["status"], "ok") << first_compile_result(server);

    // The same environment serves quarn run, so gotestsum and go use the same caches.
    r = run_quarn({"run", "--color", "never"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("✓ MUST   add two numbers"));
}

// A merge that cannot be written whole (here the file size limit kills quarn
// part way) leaves the user's file as it was.
TEST(Generate, AnInterruptedMergeKeepsTheUsersTestFile) {
    FakeModelServer server;
    GenProject p(server, "[runner.rust]\ntest_dir = \"gen\"\n");
    p.write("quarn/calc.quarn.md", "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n");
    const std::string add = "calc::adding::must_add_two_numbers";
    std::string mine = "// the user's own tests\n";
    // Two hundred small tests make the user's file larger than the size limit set below, as the
    // ASSERT_GT checks.
    for (int i = 0; i < 200; ++i) mine += "#[test]\nfn mine_" + std::to_string(i) + "() { assert_eq!(1 + 1, 2); }\n";
    ASSERT_GT(mine.size(), 6000u);
    p.write("gen/src/calc/adding_test.rs", mine);
    server.push(write_step(add, "#[test]\nfn " + test_name(add) + "() {\n    assert_eq!(2 + 3, 5);\n}\n"));
    server.push(ScriptStep::text("done"));

    common::ProcessSpec spec;
    spec.program = "/bin/sh";
    // sh sets the file size limit to 4 blocks and then execs the binary passed as $0. Writing the
    // merged file, which is bigger than that, gets the process killed.
    spec.args = {"-c", "ulimit -f 4 && exec \"$0\" generate", QUARN_BINARY};
    spec.working_dir = p.root();
    spec.env = {{"QUARN_E2E_MODEL_KEY", "sk-e2e"}, {"TMPDIR", (p.root() / "tmp").string()}};
    const common::ProcessOutput out = common::run_process(spec);
    // The process does not succeed, yet the user's file still holds its own text unchanged.
    EXPECT_FALSE(out.success()) << out.stderr_text;
    EXPECT_EQ(p.read("gen/src/calc/adding_test.rs"), mine);
}

}  // namespace
}  // namespace quarn::e2e
