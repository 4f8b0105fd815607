// The official MCP TypeScript client drives `quarn mcp serve` through every
// tool and resource; it must meet no protocol error.

#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "git_project.hpp"
#include "slow_runner_project.hpp"

namespace quarn::e2e {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// The Node driver gets this as the clause for the per-clause tools. The blame result and the
// untested bisect must echo it back unchanged.
constexpr const char* kClause = "pay::refunds::must_refund_the_whole_amount";
// The client is kept in the source tree, and its node_modules comes from npm ci. The first
// assertion checks for the SDK's package.json there.
const std::filesystem::path kClientDir = std::filesystem::path(QUARN_SOURCE_DIR) / "tests/e2e/mcp_client";

// The driver prints one JSON document of everything it saw: server info, capabilities, tool and
// resource lists, call results, reads and error replies. The test checks only that document, plus
// a repository snapshot taken before and after.
TEST(McpSdkClient, EveryToolAndResourceWithoutAProtocolError) {
    ASSERT_TRUE(std::filesystem::exists(kClientDir / "node_modules/@modelcontextprotocol/sdk/package.json"))
        << "the MCP SDK client is not installed in " << kClientDir.string()
        << "; run scripts/install-deps (it runs npm ci there)";
    GitProject p;
    // The bisect call below is expected to name the commit with message c2 as the breaking one.
    p.make_history(4, 2);
    // The survey must report exactly this file as uncovered, with a count of 1.
    p.write("src/pay.py", "def refund(amount):\n    return amount\n\ndef charge(amount):\n    return amount\n");
    // It is taken after every write, so the final comparison sees only what the server's tools
    // changed.
    const std::string before = p.snapshot();
    // A second project whose 500 near-identical clauses are one finding.
    TempDir near_identical;
    near_identical.write("quarn.toml", "[project]\nname = \"ledger\"\n\n[generator]\n");
    std::string spec_text = "# Ledger\n\n## Transfers\n\n";
    // The 500 lines differ only by the item number. So the audit must fold them into one
    // Redundancy finding that lists all 500 clauses.
    for (int n = 0; n < 500; ++n) {
        spec_text +=
            "- **SHOULD** item" + std::to_string(n) + " keeps the ledger balanced after each transfer and payout\n";
    }
    near_identical.write("quarn/ledger.quarn.md", spec_text);

    common::ProcessSpec spec;
    spec.program = "node";
    // The driver's arguments, in order: the binary, the repository, the clause for the per-clause
    // tools, the bisect clause, and the second project's directory.
    spec.args = {(kClientDir / "drive.mjs").string(), QUARN_BINARY, p.repo().string(), kClause, kBisectClause,
                 near_identical.path().string()};
    // Both the driver and the server it spawns run with the project's environment overlay.
    spec.env = p.env();
    const common::ProcessOutput out = common::run_process(spec);
    ASSERT_TRUE(out.success()) << out.stderr_text << out.stdout_text;
    const Json seen = Json::parse(out.stdout_text);

    // On failure this prints the server's stderr as the driver recorded it.
    EXPECT_EQ(seen["protocolErrors"].dump(), "[]") << seen["stderr"];
    EXPECT_EQ(seen["server"].dump(), R"({"name":"quarn","version":"0.1.0"})");
    // Empty objects: both capabilities are declared, with no sub-options.
    EXPECT_EQ(seen["capabilities"].dump(), R"({"resources":{},"tools":{}})");
    EXPECT_EQ(seen["ping"].dump(), "{}");
    // A ping after the error replies still gets an answer, so error replies do not end the
    // session.
    EXPECT_EQ(seen["pingAfterErrors"].dump(), "{}");
    EXPECT_EQ(seen["tools"].dump(),
              R"(["quarn_run","quarn_generate","quarn_check","quarn_inspect","quarn_status","quarn_survey",)"
              R"("quarn_audit","quarn_blame","quarn_bisect"])");

    ASSERT_TRUE(seen.contains("calls") && seen.contains("reads") && seen.contains("errors")) << seen.dump();
    const Json& calls = seen["calls"];
    // Every tool result must be a success carrying duration_ms and timestamp, never an error code.
    for (const auto& [name, result] : calls.items()) {
        EXPECT_FALSE(result.contains("code")) << name << ": " << result.dump();
        EXPECT_TRUE(result.contains("duration_ms")) << name;
        EXPECT_TRUE(result.contains("timestamp")) << name;
    }
    EXPECT_EQ(calls["quarn_run"]["runners"][0]["runner"], "probe");
    EXPECT_EQ(calls["quarn_run"]["runners"][0]["failed"], 1);
    EXPECT_EQ(calls["quarn_generate"]["stale_clauses"], 1);
    EXPECT_EQ(calls["quarn_check"]["valid"], true);
    EXPECT_EQ(calls["quarn_inspect"]["keyword"], "Must");
    EXPECT_EQ(calls["quarn_status"]["missing"], 1);
    EXPECT_EQ(calls["quarn_survey"]["uncovered_count"], 1);
    EXPECT_EQ(calls["quarn_survey"]["uncovered"][0]["file"], "src/pay.py");
    EXPECT_TRUE(calls["quarn_audit"]["findings"].is_array());
    EXPECT_EQ(calls["quarn_blame"]["clause_id"], kClause);
    EXPECT_EQ(calls["quarn_bisect"]["breaking_commit"]["message"], "c2");
    // This bisect finds a real breaking commit, so unlike the untested one below it carries no
    // warning.
    EXPECT_FALSE(calls["quarn_bisect"].contains("warning"));
    // No commit has a test for this clause: the result is still whole, and
    // says that nothing was tested.
    const Json& untested = seen["untestedBisect"];
    EXPECT_EQ(untested["clause_id"], kClause) << untested.dump();
    EXPECT_EQ(untested["breaking_commit"]["message"], "c3");
    EXPECT_TRUE(untested["diff_summary"].is_string());
    // The warning accounts for c3: when every probe counts as passing, the newest commit of the
    // range is the answer.
    EXPECT_EQ(untested["warning"],
              std::string("no test file for clause ") + kClause +
                  " was found at any probed commit, so every probe counted as passing and the result is the newest "
                  "commit of the range");
    const Json& audit = seen["audit"];
    // Only the first 2000 characters are printed on failure, because the finding lists 500
    // clauses.
    ASSERT_EQ(audit["findings_count"], 1) << audit.dump().substr(0, 2000);
    EXPECT_EQ(audit["findings"][0]["kind"], "Redundancy");
    EXPECT_EQ(audit["findings"][0]["clauses"].size(), 500u);
    // Clause ids are built from the title, then the heading, then the keyword and a slug of the
    // item text. For example, "# Ledger", "## Transfers" and "**SHOULD** item499 keeps…" give
    // ledger::transfers::should_item499_keeps_the_ledger…. The same scheme gives
    // pay::refunds::must_refund_the_whole_amount.
    EXPECT_THAT(audit["findings"][0]["clauses"][499].get<std::string>(),
                ::testing::StartsWith("ledger::transfers::should_item499_keeps_the_ledger"));

    EXPECT_EQ(seen["resources"].dump(),
              R"(["quarn://specs","quarn://specs/{name}","quarn://results/latest","quarn://coverage",)"
              R"("quarn://manifest"])");
    const Json& reads = seen["reads"];
    // Each read must echo its own URI and be typed as JSON.
    for (const auto& [uri, read] : reads.items()) {
        EXPECT_EQ(read["uri"], uri) << read.dump();
        EXPECT_EQ(read["mimeType"], "application/json") << uri;
    }
    // There is one spec and one clause. No results have been recorded yet, and the manifest is
    // empty.
    EXPECT_EQ(reads["quarn://specs"]["value"]["total"], 1);
    EXPECT_EQ(reads["quarn://specs/pay"]["value"]["name"], "Pay");
    EXPECT_EQ(reads["quarn://results/latest"]["value"]["results"].dump(), "[]");
    EXPECT_EQ(reads["quarn://coverage"]["value"]["total_clauses"], 1);
    EXPECT_EQ(reads["quarn://manifest"]["value"]["total"], 0);

    const Json& errors = seen["errors"];
    // Per JSON-RPC, an unknown tool or resource is an invalid-params error (-32602), while a
    // missing argument is a server error (-32000).
    EXPECT_EQ(errors["unknownTool"]["code"], -32602);
    EXPECT_THAT(errors["unknownTool"]["message"].get<std::string>(), HasSubstr("Unknown tool: quarn_nope"));
    EXPECT_EQ(errors["missingArgument"]["code"], -32000);
    EXPECT_THAT(errors["missingArgument"]["message"].get<std::string>(),
                HasSubstr("missing required argument: clause_id"));
    EXPECT_EQ(errors["unknownResource"]["code"], -32602);

    // The run, bisect and other tools must have left the repository exactly as it was.
    EXPECT_EQ(p.snapshot(), before);
}

// The client closed while a run is under way: the runner stops with the
// server and its temporary result file goes with it.
TEST(McpSdkClient, ClosingMidRunLeavesNoRunnerOrTemporaryFile) {
    // The driver gets the project directory and the mark path, and closes its connection while the
    // run is under way.
    SlowRunnerProject p;
    common::ProcessSpec spec;
    spec.program = "node";
    spec.args = {(kClientDir / "close_mid_call.mjs").string(), QUARN_BINARY, p.dir().string(), p.mark().string()};
    spec.env = p.env();
    const common::ProcessOutput out = common::run_process(spec);
    ASSERT_TRUE(out.success()) << out.stderr_text << out.stdout_text;
    // Both checks come after the driver has exited, so they see what remains once the server has
    // lost its client.
    p.wait_for_runner();
    p.expect_nothing_left();
}

}  // namespace
}  // namespace quarn::e2e
