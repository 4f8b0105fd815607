// `quarn extract` run as a user would, against the scripted fake model server:
// the audit block, the walk and grouping, skipped targets, the drafts an agent
// validates, writes, gets rejected or refused, dry runs, and the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"
#include "mcp_process.hpp"
#include "model_script.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::EndsWith;
using testing::FakeModelServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptStep;

const std::string kApiDraft =
    "# Api\n\ncontext: the HTTP handlers of the user service\nsource: src/api/\n\n## Users\n\n"
    "- **MUST** answer 404 for an unknown user\n- **SHOULD** cache user lookups\n";
const std::string kWebDraft = "# Web\n\nsource: src/web/\n\n## Pages\n\n- **MUST** render the home page\n";
const std::string kBadDraft = "# Parser\n\n## Tokens\n\n- **MUST BY** soon\n";

// One model turn that calls the given tools, one after another.
ScriptStep calls(const std::vector<std::pair<std::string, json>>& tools) {
    json list = json::array();
    int n = 0;
    for (const auto& [name, input] : tools) {
        list.push_back({{"id", "call_" + std::to_string(++n)}, {"name", name}, {"input", input}});
    }
    ScriptStep step;
    step.reply = json{{"tool_calls", list}, {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}};
    return step;
}

// The final turn is plain text, costing 50 input and 10 output tokens. For example, two `calls`
// turns and one `done` add up to the 250/50 tokens expected below.
ScriptStep done() { return ScriptStep::text("All groups drafted.", 50, 10); }

json write_spec(const std::string& target, const std::string& content) {
    return {{"target_path", target}, {"content", content}};
}

class ExtractProject : public ::testing::Test {
protected:
    void SetUp() override {
        // Of these ten files the walk is expected to keep six. It leaves out the hidden directory,
        // node_modules, the Markdown note and the C file, and groups the rest into Api, Parser,
        // Src and Web.
        for (const char* f :
             {"src/lib.rs", "src/parser/mod.rs", "src/parser/lexer.rs", "src/api/users.py", "src/web/app.ts",
              "src/web/view.tsx", "src/.hidden/x.rs", "src/node_modules/x.js", "src/api/notes.md", "src/native/x.c"}) {
            project.write(f, "// code\n");
        }
    }

    // `extra` goes right after search_paths, so bare keys land in [context] and a table header
    // starts its own table. The model's base URL points at the fake server.
    void configure(const std::string& extra = "") {
        project.write("quarn.toml", "[project]\nname = \"demo\"\n[context]\nsearch_paths = [\"src\"]\n" + extra +
                                        "[generator]\nmodel = \"test-model\"\n[generator.anthropic]\nbase_url = \"" +
                                        server.base_url() + "\"\n");
    }

    // Adds the subcommand and sets an API key, which the run needs before any agent can start.
    RunResult extract(std::vector<std::string> args) const {
        args.insert(args.begin(), "extract");
        return project.run(args, {{}, {{"ANTHROPIC_API_KEY", "test-key"}}});
    }

    // The root ends in a slash because quarn prints specs_root that way, immediately followed by a
    // target name.
    std::string specs_root() const { return (project.path() / "quarn/").string(); }

    TempDir project;
    FakeModelServer server;
};

TEST_F(ExtractProject, AgentDraftsValidatesWritesAndIsRefused) {
    configure();
    // The first turn reads the assignment and one source file, then validates the bad draft
    // without writing it.
    server.push(calls({{"get_assignment", json::object()},
                       {"read_source", {{"path", "src/api/users.py"}}},
                       {"validate_spec", {{"content", kBadDraft}}}}));
    // The second turn has five writes: two valid, one with a grammar error, one escaping the root
    // and one with the wrong suffix. It closes with a progress report whose message contains an
    // escape byte.
    server.push(
        calls({{"write_spec", write_spec("api.quarn.md", kApiDraft)},
               {"write_spec", write_spec("parser.quarn.md", kBadDraft)},
               {"write_spec", write_spec("../escape.quarn.md", kApiDraft)},
               {"write_spec", write_spec("conftest.py", kApiDraft)},
               {"write_spec", write_spec("web.quarn.md", kWebDraft)},
               {"report_progress",
                {{"status", "done"}, {"message", "bye\x1b[2J"}, {"groups_completed", 2}, {"groups_total", 4}}}}));
    server.push(done());

    const RunResult r = extract({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string root = specs_root();
    // The escape byte in the progress message appears as U+FFFD (EF BF BD in UTF-8). The token
    // totals are 100 + 100 + 50 input and 20 + 20 + 10 output over three turns.
    EXPECT_EQ(r.err,
              "4 spec file(s) to draft from 6 source file(s)\n"
              "  [agent extract_0] done: bye\xEF\xBF\xBD[2J (2/4)\n"
              "  [extract agent extract_0] completed: 2 written, 3 write errors, 3 turns, 250/50 tokens (in/out)\n"
              "    write_error[parser.quarn.md]: line 5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)\n"
              "    write_error[../escape.quarn.md]: target_path '../escape.quarn.md' resolves outside specs_root '" +
                  root +
                  "'\n"
                  "    write_error[conftest.py]: target_path 'conftest.py' does not end in .quarn.md\n"
                  "\n"
                  "2 written, 3 errors\n");
    EXPECT_EQ(project.read("quarn/api.quarn.md"), kApiDraft);
    EXPECT_EQ(project.read("quarn/web.quarn.md"), kWebDraft);
    EXPECT_FALSE(project.exists("escape.quarn.md"));
    EXPECT_FALSE(project.exists("quarn/conftest.py"));
    EXPECT_FALSE(project.exists("quarn/parser.quarn.md"));

    // Each scripted turn is answered by one request, so there are three.
    const std::vector<testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const json first = requests[0].body_json();
    EXPECT_EQ(first["model"], "test-model");
    const std::string system = first["system"].is_string() ? first["system"].get<std::string>()
                                                           : first["system"][0]["text"].get<std::string>();
    // The system prompt's exact size is pinned. It varies between runs only by the length of the
    // root path embedded in it.
    EXPECT_EQ(system.size(), 11401 + root.size());
    EXPECT_THAT(system, HasSubstr("specs_root for this run is `" + root + "`.\n\n## Grammar reference\n"));
    EXPECT_THAT(system, Not(HasSubstr("DRY RUN")));
    EXPECT_EQ(first["messages"][0]["content"][0]["text"],
              "Begin extraction assignment extract_0. Call `get_assignment` first to see your work, then proceed.");
    std::vector<std::string> tool_names;
    for (const json& tool : first["tools"]) tool_names.push_back(tool["name"]);
    EXPECT_EQ(tool_names, (std::vector<std::string>{"get_assignment", "read_source", "list_source_files",
                                                    "validate_spec", "write_spec", "report_progress"}));
    EXPECT_EQ(first["tools"][4]["input_schema"].dump(),
              R"({"properties":{"content":{"type":"string"},"target_path":{"description":"Path relative to )"
              R"(specs_root, ending in .quarn.md","type":"string"}},"required":["target_path","content"],)"
              R"("type":"object"})");

    // The second request carries the results of the first turn's three tool calls.
    const std::vector<json> first_results = tool_results(requests[1]);
    ASSERT_EQ(first_results.size(), 3u);
    // Source files as the project root names them: read_source resolves them there.
    const std::string src = "src";
    const std::string assignment = first_results[0]["content"];
    EXPECT_THAT(assignment,
                ::testing::StartsWith(
                    R"({"id":"extract_0","project_root":")" + project.path().string() + R"(","config_path":")" +
                    (project.path() / "quarn.toml").string() + R"(","specs_root":")" + root +
                    R"(","dry_run":false,"force":false,"groups":[)"
                    R"({"title":"Api","target_spec_path":"api.quarn.md","source_files":[")" +
                    src + R"(/api/users.py"]},{"title":"Parser","target_spec_path":"parser.quarn.md",)"));
    // ordered_json keeps the keys in their printed order. The groups come out as Api, Parser, Src
    // and Web.
    const nlohmann::ordered_json groups = nlohmann::ordered_json::parse(assignment)["groups"];
    ASSERT_EQ(groups.size(), 4u);
    // The order of files within a group is not pinned.
    EXPECT_THAT(groups[1]["source_files"].get<std::vector<std::string>>(),
                ::testing::UnorderedElementsAre(src + "/parser/mod.rs", src + "/parser/lexer.rs"));
    // src/lib.rs sits directly under the search path, so it forms the Src group on its own.
    EXPECT_EQ(groups[2].dump(),
              R"({"title":"Src","target_spec_path":"src.quarn.md","source_files":[")" + src + R"(/lib.rs"]})");
    EXPECT_EQ(groups[3]["title"], "Web");
    EXPECT_FALSE(first_results[1].value("is_error", false));
    EXPECT_EQ(first_results[2]["content"],
              R"x({"ok":false,"errors":["line 5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)"]})x");

    const std::vector<json> second_results = tool_results(requests[2]);
    ASSERT_EQ(second_results.size(), 6u);
    // A successful write reports both the path as given and the resolved path, and the byte count
    // equals the draft's size.
    EXPECT_EQ(second_results[0]["content"], R"({"status":"written","target_path":"api.quarn.md","resolved_path":")" +
                                                root + R"(api.quarn.md","bytes":)" + std::to_string(kApiDraft.size()) +
                                                "}");
    EXPECT_THAT(second_results[1]["content"].get<std::string>(), ::testing::StartsWith(R"({"status":"rejected",)"));
    // The escaping target is reported as a tool error, while the grammar failure before it is
    // reported as an ordinary "rejected" status.
    EXPECT_TRUE(second_results[2].value("is_error", false));
    EXPECT_EQ(second_results[5]["content"], R"({"acknowledged":true})");

    // What was written is a valid spec tree.
    const RunResult check = project.run({"check"});
    // `quarn check` must accept exactly what was written: the Api and Web specs, with three
    // clauses between them.
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "All specs valid: 2 files, 3 clauses\n");
}

TEST_F(ExtractProject, ExistingTargetsAreSkippedUnlessForced) {
    configure();
    project.write("quarn/api.quarn.md", kApiDraft);
    project.write("quarn/parser.quarn.md", "# Parser\n\n## P\n\n- **MUST** parse\n");
    server.push(done());
    const std::string root = specs_root();

    const RunResult r = extract({"--no-audit"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Api and Parser already exist, so two groups remain, built from lib.rs, app.ts and view.tsx.
    // The agent's only turn is `done`, at 50/10 tokens.
    EXPECT_EQ(r.err,
              "  skip: " + root +
                  "api.quarn.md already exists (rerun with --force to overwrite)\n"
                  "  skip: " +
                  root +
                  "parser.quarn.md already exists (rerun with --force to overwrite)\n"
                  "2 spec file(s) to draft from 3 source file(s)\n"
                  "  [extract agent extract_0] completed: 0 written, 0 write errors, 1 turns, 50/10 tokens (in/out)\n"
                  "\n0 written, 0 errors\n");

    // Forced, the existing spec is drafted again and replaced.
    server.push(calls({{"write_spec", write_spec("api.quarn.md", kWebDraft)}}));
    server.push(done());
    const RunResult forced = extract({"--no-audit", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_THAT(forced.err, HasSubstr("4 spec file(s) to draft from 6 source file(s)\n"));
    EXPECT_THAT(forced.err, HasSubstr("completed: 1 written, 0 write errors, 2 turns"));
    EXPECT_EQ(project.read("quarn/api.quarn.md"), kWebDraft);

    // Without force, a write to an existing file is left alone.
    server.push(calls({{"write_spec", write_spec("api.quarn.md", kApiDraft)}}));
    server.push(done());
    project.write("quarn/src.quarn.md", "# Src\n");
    project.write("quarn/web.quarn.md", "# Web\n");
    fs::remove(project.path() / "quarn/parser.quarn.md");
    const RunResult again = extract({"--no-audit"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("completed: 0 written, 0 write errors, 2 turns"));
    EXPECT_EQ(project.read("quarn/api.quarn.md"), kWebDraft);
    const std::vector<json> results = tool_results(server.requests().back());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["content"], R"({"status":"skipped_exists","target_path":"api.quarn.md",)"
                                     R"("reason":"target already exists; rerun with --force to overwrite"})");

    // Every target exists: no agent runs.
    project.write("quarn/parser.quarn.md", "# Parser\n");
    // When every target exists, the run ends before any request reaches the model server.
    const std::size_t before = server.requests().size();
    const RunResult none = extract({"--no-audit"});
    EXPECT_EQ(none.status, 0);
    EXPECT_THAT(none.err,
                ::testing::EndsWith("Nothing to extract: every target already exists. Use --force to regenerate.\n"));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ExtractProject, DryRunPrintsDraftsAndWritesNothing) {
    configure();
    // Even though api.quarn.md exists, the dry run still counts four groups and prints the api
    // draft, while the file on disk keeps its old contents.
    project.write("quarn/api.quarn.md", "# Old\n");
    server.push(calls({{"write_spec", write_spec("api.quarn.md", kApiDraft)},
                       {"write_spec", write_spec("parser.quarn.md", kBadDraft)},
                       {"write_spec", write_spec("sub/web.quarn.md", kWebDraft)}}));
    server.push(done());
    const RunResult r = extract({"--dry-run", "--no-audit"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string root = specs_root();
    // Standard output holds only the drafts that passed, each under a `# --- path ---` line. The
    // bad parser draft is counted as a write error instead.
    EXPECT_EQ(r.out, "# --- " + root + "api.quarn.md ---\n" + kApiDraft + "\n# --- " + root + "sub/web.quarn.md ---\n" +
                         kWebDraft + "\n");
    EXPECT_THAT(r.err, HasSubstr("4 spec file(s) to draft from 6 source file(s) (dry run)\n"));
    EXPECT_THAT(r.err, HasSubstr("completed: 2 written, 1 write errors, 2 turns"));
    EXPECT_EQ(project.read("quarn/api.quarn.md"), "# Old\n");
    // The dry run creates no directory for a target in a subdirectory.
    EXPECT_FALSE(project.exists("quarn/sub"));

    const json first = server.requests().at(0).body_json();
    const std::string system = first["system"].is_string() ? first["system"].get<std::string>()
                                                           : first["system"][0]["text"].get<std::string>();
    // The dry-run system prompt is pinned to its own size and contains the DRY RUN notice.
    EXPECT_EQ(system.size(), 11525 + root.size());
    EXPECT_THAT(system, HasSubstr("DRY RUN is active"));
}

// A dry run's drafts are its output: drafts that never reached standard
// output make the run fail, however the output was lost. A closed descriptor
// must not become the next socket or file opened, so that a draft written
// there is not taken for one shown.
TEST_F(ExtractProject, DryRunDraftsThatCannotBePrintedFailTheRun) {
    configure();
    // Closing the pipe's read end makes any write to the write end fail with a broken pipe.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);
    // Every write to /dev/full fails with "no space left".
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::vector<std::pair<int, std::string>> outputs = {
        {full, "No space left on device (os error 28)"},
        {kClosed, "Bad file descriptor (os error 9)"},
        {pipe_fds[1], "Broken pipe (os error 32)"},
    };
    for (const auto& [out, reason] : outputs) {
        SCOPED_TRACE(reason);
        server.push(calls({{"write_spec", write_spec("api.quarn.md", kApiDraft)}}));
        server.push(done());
        const std::size_t before = server.requests().size();
        // run_quarn_with starts quarn with SIGPIPE at its default, as a shell would, and only
        // standard output is redirected.
        const RunResult r = run_quarn_with({"extract", "--dry-run", "--no-audit"}, {.out = out},
                                           {project.path(), {{"ANTHROPIC_API_KEY", "test-key"}}});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err,
                    HasSubstr("    write_error[api.quarn.md]: failed to write to standard output: " + reason + "\n"));
        EXPECT_THAT(r.err,
                    EndsWith("\n0 written, 1 errors\nError: failed to write to standard output: " + reason + "\n"));
        // Both scripted turns are still consumed, so the agent finishes its work even though the
        // printing failed.
        EXPECT_EQ(server.requests().size(), before + 2);
        EXPECT_FALSE(project.exists("quarn/api.quarn.md"));
    }
    close(full);
    close(pipe_fds[1]);
}

TEST_F(ExtractProject, AuditBlockComesFirstAndSpecErrorsSilenceIt) {
    // Specs come from specs/, and the four placeholder targets there make every group a skip. The
    // audit block must still come before the skip lines.
    configure("[specs]\nroots = [\"specs\"]\n");
    project.write("specs/net.quarn.md", "# Net\n\n## Calls\n\n- **MUST** call the remote server\n");
    project.write("specs/api.quarn.md", "# Api\n");
    project.write("specs/parser.quarn.md", "# P\n");
    project.write("specs/src.quarn.md", "# S\n");
    project.write("specs/web.quarn.md", "# W\n");
    const RunResult r = extract({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith(
                           "[audit]\n  Found 1 issue(s):\n"
                           "    [\x1b[33mGAP\x1b[0m] MUST call the remote server has no OTHERWISE fallback but appears "
                           "to depend on network/remote operations\n"
                           "      Clauses: net::calls::must_call_the_remote_server\n"
                           "      Suggestion: Add an OTHERWISE clause specifying fallback behavior when the network "
                           "operation fails\n\n  skip: "));

    // Adding an OTHERWISE fallback clears the gap finding, and the audit then reports no issues.
    project.write("specs/net.quarn.md",
                  "# Net\n\n## Calls\n\n- **MUST** call the remote server\n  - **OTHERWISE** retry\n");
    EXPECT_THAT(extract({}).err, ::testing::StartsWith("[audit]\n  No issues found in existing specs.\n\n  skip: "));

    // A spec that fails to parse removes the audit block entirely, so the output begins with the
    // first skip line.
    project.write("specs/bad.quarn.md", "# Bad\n\n## B\n\n- **MUST BY** never\n");
    EXPECT_THAT(extract({}).err, ::testing::StartsWith("  skip: "));
}

// Two thousand near-identical clauses are one redundancy finding naming them
// all (pairwise they were two million), the same in extract's audit block
// and in the MCP server's quarn_audit.
TEST_F(ExtractProject, NearIdenticalClausesAreOneFindingForExtractAndMcp) {
    // The four placeholders make every target exist, so extract runs only its audit.
    configure("[specs]\nroots = [\"specs\"]\n");
    for (const char* name : {"api", "parser", "src", "web"})
        project.write(std::string("specs/") + name + ".quarn.md", "# X\n");
    std::string spec = "# Ledger\n\n## Transfers\n\n";
    std::string texts;
    for (int n = 0; n < 2000; ++n) {
        // The number first: identifiers keep only the first 60 bytes of the text.
        const std::string text =
            "item" + std::to_string(n) + " keeps the ledger balanced after each transfer and payout";
        spec += "- **MUST** " + text + "\n";
        // The separators build the expected list. For example, item0 gets just an opening quote,
        // item1 to item1998 get a preceding comma, and item1999 gets " and ".
        texts += (n == 0 ? "\"" : n == 1999 ? " and \"" : ", \"") + text + "\"";
    }
    project.write("specs/ledger.quarn.md", spec);

    // A single JSON-RPC `tools/call` line is sent to `quarn mcp serve` on its standard input, and
    // the reply is read back from standard output.
    const RunResult served = run_with_input(
        {"mcp", "serve"}, project.path(),
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quarn_audit","arguments":{}}})"
        "\n");
    ASSERT_EQ(served.status, 0) << served.err;
    const json reply = json::parse(served.out);
    const json audit = json::parse(reply["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(audit["findings_count"], 1) << audit.dump().substr(0, 2000);
    const json& finding = audit["findings"][0];
    EXPECT_EQ(finding["kind"], "Redundancy");
    EXPECT_EQ(finding["description"], "Clauses appear to express the same obligation: " + texts);
    EXPECT_EQ(finding["suggestion"], "Consider merging these clauses into one");
    // The confidence value is pinned exactly.
    EXPECT_DOUBLE_EQ(finding["confidence"].get<double>(), 9.0 / 11.0);
    ASSERT_EQ(finding["clauses"].size(), 2000u);
    std::string ids;
    for (const json& id : finding["clauses"]) ids += (ids.empty() ? "" : ", ") + id.get<std::string>();
    // Only the start of the identifier list is pinned, and the full list is reused to check
    // extract's audit block.
    EXPECT_THAT(ids, ::testing::StartsWith("ledger::transfers::must_item0_keeps_the_ledger_balanced"));

    const RunResult r = extract({});
    EXPECT_EQ(r.status, 0) << r.err;
    // extract's audit must print the same single finding, listing the same texts and clause
    // identifiers.
    EXPECT_THAT(r.err,
                ::testing::StartsWith("[audit]\n  Found 1 issue(s):\n    [\x1b[36mREDUNDANCY\x1b[0m] "
                                      "Clauses appear to express the same obligation: " +
                                      texts + "\n      Clauses: " + ids +
                                      "\n      Suggestion: Consider merging these clauses into one\n\n  skip: "));
}

TEST_F(ExtractProject, EarlyExitsAndErrors) {
    configure();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string missing = (project.path() / "nowhere").string();
    // A missing path fails with status 1. A single file argument, or a directory holding only a C
    // file, yields no source files and exits with 0.
    for (const Case& c : std::vector<Case>{
             {{"--no-audit", "nowhere"}, 1, "Error: source path does not exist: nowhere\n"},
             {{"--no-audit", "src/lib.rs"}, 0, "No source files found to extract from.\n"},
             {{"--no-audit", "src/native"}, 0, "No source files found to extract from.\n"},
         }) {
        const RunResult r = extract(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }

    // This config has no [context].search_paths and no path is passed, so there is nothing to
    // walk.
    project.write("quarn.toml", "[project]\nname = \"demo\"\n[generator]\n");
    EXPECT_EQ(extract({}).err,
              "Error: no source paths: pass paths as arguments or set [context].search_paths in quarn.toml\n");

    // Without an API key the run stops before any agent starts.
    configure();
    // The nullopt entry removes ANTHROPIC_API_KEY from the child's environment.
    const RunResult no_key = project.run({"extract", "--no-audit"}, {{}, {{"ANTHROPIC_API_KEY", std::nullopt}}});
    EXPECT_EQ(no_key.status, 1);
    EXPECT_THAT(no_key.err, HasSubstr("Error: ANTHROPIC_API_KEY not set"));
    EXPECT_TRUE(server.requests().empty());

    // `max_files = 2` lands in [context], so the walk stops after two files and prints a note
    // saying so.
    configure("max_files = 2\n");
    server.push(done());
    const RunResult limited = extract({"--dry-run"});
    EXPECT_THAT(limited.err,
                HasSubstr("  note: stopped at max_files=2 (set [context].max_files higher to include more)\n"));
    EXPECT_THAT(limited.err, HasSubstr("spec file(s) to draft from 2 source file(s) (dry run)\n"));
}

// Every agent errored: the report is printed whole and the run fails.
TEST_F(ExtractProject, ParallelismPlansAssignmentsAndFailedAgentsFailTheRun) {
    configure();
    // Each of the two agents gets one 400 reply, which ends its loop after a single attempt.
    for (int i = 0; i < 2; ++i) server.push(ScriptStep::raw(400, R"({"error":{"message":"bad request"}})"));
    // With parallelism 2 the work is split into assignments extract_0 and extract_1, and `--model`
    // overrides the configured model in every request.
    const RunResult r = extract({"--no-audit", "--parallelism", "2", "--model", "other-model"});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr(
                    "  [extract agent extract_0] errored: 0 written, 0 write errors, 0 turns, 0/0 tokens (in/out)\n"
                    "    error: agent loop failed after 1 attempt(s): provider returned status 400"));
    EXPECT_THAT(r.err, HasSubstr("  [extract agent extract_1] errored:"));
    EXPECT_THAT(r.err, ::testing::EndsWith("\n0 written, 2 errors\n"));
    std::vector<std::string> firsts;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.body_json()["model"], "other-model");
        firsts.push_back(request.body_json()["messages"][0]["content"][0]["text"]);
    }
    // The agents run in parallel, so the order of their first messages is not fixed.
    EXPECT_THAT(firsts, ::testing::UnorderedElementsAre(HasSubstr("extract_0."), HasSubstr("extract_1.")));
}

TEST_F(ExtractProject, TargetsThatTryToLeaveTheSpecsRoot) {
    configure();
    fs::create_directories(project.path() / "outside");
    fs::create_directories(project.path() / "quarn");
    // quarn/link is a symlink to a directory beside the specs root, so a target under it lands
    // outside the root even though its path looks relative.
    fs::create_directory_symlink(project.path() / "outside", project.path() / "quarn/link");
    const std::string absolute = (project.path() / "outside/abs.quarn.md").string();
    // Five targets must be refused: two leave the root by `..` or an absolute path, one leaves it
    // through the symlink, one has a hidden component and one lacks the suffix. `a/../ok.quarn.md`
    // stays inside the root and is written as ok.quarn.md.
    server.push(calls({{"write_spec", write_spec("../../x.quarn.md", kApiDraft)},
                       {"write_spec", write_spec(absolute, kApiDraft)},
                       {"write_spec", write_spec("link/x.quarn.md", kApiDraft)},
                       {"write_spec", write_spec(".hidden/x.quarn.md", kApiDraft)},
                       {"write_spec", write_spec("Makefile", kApiDraft)},
                       {"write_spec", write_spec("a/../ok.quarn.md", kApiDraft)}}));
    server.push(done());
    const RunResult r = extract({"--no-audit"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string root = specs_root();
    EXPECT_THAT(r.err, HasSubstr("completed: 1 written, 5 write errors"));
    EXPECT_THAT(r.err, HasSubstr("    write_error[../../x.quarn.md]: target_path '../../x.quarn.md' resolves outside "
                                 "specs_root '" +
                                 root + "'\n"));
    EXPECT_THAT(r.err, HasSubstr("    write_error[" + absolute + "]: target_path '" + absolute +
                                 "' resolves outside specs_root '" + root + "'\n"));
    EXPECT_THAT(r.err, HasSubstr("    write_error[link/x.quarn.md]: target_path 'link/x.quarn.md' resolves outside "
                                 "specs_root '" +
                                 root + "'\n"));
    EXPECT_THAT(r.err, HasSubstr("    write_error[.hidden/x.quarn.md]: target_path '.hidden/x.quarn.md' has a "
                                 "component beginning with '.'\n"));
    EXPECT_THAT(r.err, HasSubstr("    write_error[Makefile]: target_path 'Makefile' does not end in .quarn.md\n"));
    // Nothing reached the outside directory, whether by the absolute path or through the symlink.
    EXPECT_TRUE(fs::is_empty(project.path() / "outside"));
    EXPECT_FALSE(project.exists("quarn/.hidden"));
    EXPECT_EQ(project.read("quarn/ok.quarn.md"), kApiDraft);
}

}  // namespace
}  // namespace quarn::e2e
