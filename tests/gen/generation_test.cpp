/*
 * Tests run_generation end to end against a scripted fake model server. The helpers build the
 * inputs: a scripted tool-call reply, a one-clause assignment per index, and a generator config
 * that points the Anthropic provider at that server. The server answers requests with its script
 * steps in order. The tests check what each agent returns, the files and manifest it writes, and
 * the exact request bodies the server received.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.hpp"
#include "gen/generation.hpp"
#include "gen/generation_prompt.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;
using test_support::ScopedEnv;
using test_support::TempDir;

// Each step built here reports 100 input tokens, which the first test's usage total relies on.
ScriptStep tool_call(const std::string& id, const std::string& name, nlohmann::json input) {
    return ScriptStep::from_json({{"reply",
                                   {{"tool_calls", {{{"id", id}, {"name", name}, {"input", std::move(input)}}}},
                                    {"stop", "tool_use"},
                                    {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}}}});
}

// The index goes into both the agent id and the clause id, so agent 0's clause is
// spec::sec0::must_a, the id the first test's write_test call names.
GenerateAssignment assignment(const TempDir& tmp, int index) {
    GenerateAssignment a;
    a.id = "agent_" + std::to_string(index);
    a.project_root = tmp.path().string();
    a.config_path = (tmp.path() / "quarn.toml").string();
    a.test_dir = (tmp.path() / "gen").string();
    a.target_language = "python";
    AssignmentClause c;
    c.id = "spec::sec" + std::to_string(index) + "::must_a";
    c.keyword = "MUST";
    c.content_hash = "abcdefabcdefabcd";
    a.groups.push_back(ClauseGroup{"Spec > Sec", {c}, {}});
    return a;
}

// The API key is read from QUARN_GEN_TEST_KEY, which each test sets or clears with ScopedEnv.
config::GeneratorConfig generator_for(const FakeModelServer& server) {
    config::GeneratorConfig g;
    g.provider = config::Provider::Anthropic;
    g.anthropic.api_key_env = "QUARN_GEN_TEST_KEY";
    g.anthropic.base_url = server.base_url();
    g.model = "test-model";
    g.parallelism = 0;
    return g;
}

TEST(RunGeneration, AgentsWriteTestsAndAFailedModelCallEndsOnlyItsAgent) {
    TempDir tmp;
    ScopedEnv key("QUARN_GEN_TEST_KEY", "sk-test");
    // Steps are served in request order: agent_0 uses the first three and finishes on the plain
    // text reply, so the 401 goes to agent_1's first request.
    FakeModelServer server({
        tool_call("t1", "get_assignment", nlohmann::json::object()),
        tool_call("t2", "write_test",
                  {{"clause_id", "spec::sec0::must_a"}, {"code", "def test_a():\n    assert True"}}),
        ScriptStep::text("done", 7, 3),
        ScriptStep::raw(401, "bad key"),
    });
    auto manifest = std::make_shared<SharedManifest>();
    const auto manifest_path = tmp.path() / "gen" / "manifest.toml";
    const GenerateAssignment first = assignment(tmp, 0);
    const auto results =
        run_generation(generator_for(server), {first, assignment(tmp, 1)}, manifest_path, manifest, Verbosity::Quiet);

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].agent_id, "agent_0");
    EXPECT_EQ(results[0].status, AgentStatus::Completed);
    EXPECT_EQ(results[0].written, (std::vector<std::string>{"spec::sec0::must_a"}));
    // Three turns, one per model reply agent_0 received.
    EXPECT_EQ(results[0].turns, 3u);
    // 207 is 100 + 100 from the two tool-call steps plus 7 from the text step.
    EXPECT_EQ(results[0].usage.input_tokens, 207u);
    EXPECT_EQ(results[1].agent_id, "agent_1");
    EXPECT_EQ(results[1].status, AgentStatus::Errored);
    // The 401 ends the loop after one attempt, leaving agent_1 with zero turns and empty usage
    // while agent_0's result stands.
    EXPECT_EQ(results[1].errors,
              (std::vector<std::string>{"agent loop failed after 1 attempt(s): authentication error: bad key"}));
    EXPECT_EQ(results[1].turns, 0u);
    EXPECT_EQ(results[1].usage, llm::TokenUsage{});

    // The clause id spec::sec0::must_a becomes spec/sec0_test.py under test_dir, with the code
    // wrapped in a leading and a trailing newline.
    EXPECT_EQ(tmp.read("gen/spec/sec0_test.py"), "\ndef test_a():\n    assert True\n");
    EXPECT_EQ(config::Manifest::load(manifest_path).entries.at("spec::sec0::must_a").clause_hash, "abcdefabcdefabcd");

    const auto requests = server.requests();
    // Three requests come from agent_0 and one from agent_1.
    ASSERT_EQ(requests.size(), 4u);
    const auto body = requests[0].body_json();
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["system"][0]["text"], build_generation_prompt(first));
    EXPECT_EQ(body["messages"][0]["content"][0]["text"], generation_first_message("agent_0"));
    EXPECT_EQ(body["tools"].size(), 7u);
    EXPECT_EQ(body["tools"][3]["name"], "write_test");
    // The assignment reaches the model as the get_assignment result.
    const auto second = requests[1].body_json();
    // messages[0] is the first user message and [1] is the assistant's get_assignment call, so [2]
    // holds that call's result.
    const auto& result_block = second["messages"][2]["content"][0];
    EXPECT_EQ(result_block["type"], "tool_result");
    EXPECT_EQ(result_block["content"], to_json(first).dump());
}

TEST(RunGeneration, NoAssignmentsBuildNoProviderAndAMissingKeyFailsBeforeAnyAgent) {
    TempDir tmp;
    ScopedEnv key("QUARN_GEN_TEST_KEY", nullptr);
    FakeModelServer server;
    auto manifest = std::make_shared<SharedManifest>();
    // With no assignments the run returns at once, even though the key is unset.
    EXPECT_TRUE(run_generation(generator_for(server), {}, tmp.path() / "m.toml", manifest, Verbosity::Quiet).empty());
    try {
        (void)run_generation(generator_for(server), {assignment(tmp, 0)}, tmp.path() / "m.toml", manifest,
                             Verbosity::Quiet);
        ADD_FAILURE() << "a missing key must fail the run";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("QUARN_GEN_TEST_KEY"), std::string::npos) << e.what();
    }
    // The missing key is reported before any agent contacts the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quarn::gen
