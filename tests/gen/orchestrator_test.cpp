// The orchestrator shared by the agent kinds, and the extraction agent task on
// it, against the scripted fake model server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "gen/extract_orchestrator.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;
using ::testing::HasSubstr;

// Points the provider at the fake model server through the anthropic base URL, so every model call
// a test makes is answered by that server's script; the parallelism is the test's own.
config::GeneratorConfig generator_for(const FakeModelServer& server, std::size_t parallelism) {
    config::GeneratorConfig generator;
    generator.anthropic.base_url = server.base_url();
    generator.parallelism = parallelism;
    generator.model = "test-model";
    return generator;
}

// Each test runs with ANTHROPIC_API_KEY set to a dummy value, so that building the provider finds
// a key; ProviderFailureStopsEveryAgent clears it again to make that build fail.
class Orchestrator : public ::testing::Test {
protected:
    test_support::ScopedEnv key{"ANTHROPIC_API_KEY", "test-key"};
};

// With no agents to run, neither entry point builds a provider: the counting factory is never
// called and both results are empty.
TEST_F(Orchestrator, NoAgentsBuildNoProvider) {
    int built = 0;
    OrchestratorOptions options;
    options.make_provider = [&](const config::GeneratorConfig& g) {
        ++built;
        return llm::create_provider(g);
    };
    EXPECT_TRUE(run_agents(config::GeneratorConfig{}, {}, options).empty());
    EXPECT_TRUE(run_extraction(config::GeneratorConfig{}, {}, Verbosity::Verbose, options).empty());
    EXPECT_EQ(built, 0);
}

TEST_F(Orchestrator, ProviderFailureStopsEveryAgent) {
    // Unsetting the key makes building the provider throw; the throw leaves run_agents before any
    // body starts, so ran stays 0.
    const test_support::ScopedEnv no_key("ANTHROPIC_API_KEY", nullptr);
    std::atomic<int> ran = 0;
    std::vector<AgentBody> bodies{[&](const llm::Agent&) {
        ++ran;
        return AgentResult{};
    }};
    EXPECT_THROW(static_cast<void>(run_agents(config::GeneratorConfig{}, bodies)), std::exception);
    EXPECT_EQ(ran, 0);
}

TEST_F(Orchestrator, OneAtATimeInOrderOrSideBySideInCompletionOrder) {
    FakeModelServer server;
    // Makes an agent body that sleeps for ms milliseconds and then reports Completed under the
    // given id, so the tests control which agent finishes first.
    auto body = [](std::string id, int ms) {
        return [id, ms](const llm::Agent&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            AgentResult r;
            r.agent_id = id;
            r.status = AgentStatus::Completed;
            return r;
        };
    };
    // With parallelism 0 or 1, agents run one at a time and the results keep their given order.
    // "a" sleeps 60 ms and still comes first, giving "abc".
    for (const std::size_t parallelism : {0, 1}) {
        const auto results =
            run_agents(generator_for(server, parallelism), {body("a", 60), body("b", 0), body("c", 0)});
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].agent_id + results[1].agent_id + results[2].agent_id, "abc");
    }
    // With parallelism 3 both agents run side by side and results come back in completion order.
    // "fast" (0 ms) lands before "slow" (200 ms).
    const auto parallel = run_agents(generator_for(server, 3), {body("slow", 200), body("fast", 0)});
    ASSERT_EQ(parallel.size(), 2u);
    EXPECT_EQ(parallel[0].agent_id, "fast");
    EXPECT_EQ(parallel[1].agent_id, "slow");
}

TEST_F(Orchestrator, AFailingTaskBecomesAnErroredResultAndTheOthersGoOn) {
    FakeModelServer server;
    OrchestratorOptions options;
    // The exception message is joined to this prefix with ": ", so "boom" becomes "extract agent
    // task panicked: boom".
    options.failure_prefix = "extract agent task panicked";
    const auto results = run_agents(generator_for(server, 1),
                                    {[](const llm::Agent&) -> AgentResult { throw std::runtime_error("boom"); },
                                     [](const llm::Agent&) {
                                         AgentResult r;
                                         r.agent_id = "extract_1";
                                         r.status = AgentStatus::Completed;
                                         return r;
                                     }},
                                    options);
    ASSERT_EQ(results.size(), 2u);
    // The failed task's result is a default AgentResult with only the error and the Errored status
    // set: no agent id, turns or usage. The second body still runs and completes.
    AgentResult expected;
    expected.errors = {"extract agent task panicked: boom"};
    expected.status = AgentStatus::Errored;
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1].agent_id, "extract_1");
}

// The script answers the first request with a write_spec tool call and the second with an HTTP
// 400. The result still lists a.quarn.md as written even though the loop then failed. Turns and
// usage stay at zero, although the first reply reported 7/3 tokens.
TEST_F(Orchestrator, ExtractionAgentReportsWhatItWroteEvenWhenItsLoopFails) {
    test_support::TempDir dir;
    FakeModelServer server;
    ScriptStep write;
    write.reply =
        llm::Json{{"tool_calls",
                   {{{"id", "t1"},
                     {"name", "write_spec"},
                     {"input", {{"target_path", "a.quarn.md"}, {"content", "# A\n\n## S\n\n- **MUST** work\n"}}}}}},
                  {"usage", {{"input_tokens", 7}, {"output_tokens", 3}}}};
    server.push(write);
    // The error text says "after 1 attempt(s)", so this 400 is not retried.
    server.push(ScriptStep::raw(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"nope"}})"));

    ExtractAssignment assignment;
    assignment.id = "extract_0";
    assignment.project_root = dir.path().string();
    assignment.specs_root = (dir.path() / "quarn").string();
    // Three groups are assigned, and the verbose start line reports "3 groups", but only the first
    // spec file is written before the failure.
    assignment.groups = {{"A", "a.quarn.md", {"a.rs"}}, {"B", "b.quarn.md", {"b.rs"}}, {"C", "c.quarn.md", {"c.rs"}}};

    ::testing::internal::CaptureStderr();
    const auto results = run_extraction(generator_for(server, 1), {assignment}, Verbosity::Verbose);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(results.size(), 1u);
    const AgentResult& r = results[0];
    EXPECT_EQ(r.agent_id, "extract_0");
    EXPECT_EQ(r.status, AgentStatus::Errored);
    EXPECT_EQ(r.written, (std::vector<std::string>{"a.quarn.md"}));
    EXPECT_EQ(r.turns, 0u);
    EXPECT_EQ(r.usage, llm::TokenUsage{});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_THAT(r.errors[0],
                ::testing::StartsWith("agent loop failed after 1 attempt(s): provider returned status 400"));
    EXPECT_THAT(err, ::testing::StartsWith("  [extract agent extract_0] starting: 3 groups\n"
                                           "  [extract agent extract_0] errored: provider returned status 400"));
    EXPECT_EQ(to_text(r.status), "errored");

    // Without --verbose the task prints nothing of its own.
    server.push(ScriptStep::text("done"));
    ::testing::internal::CaptureStderr();
    const auto quiet = run_extraction(generator_for(server, 1), {assignment}, Verbosity::Quiet);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].status, AgentStatus::Completed);
    EXPECT_EQ(quiet[0].turns, 1u);
}

TEST(AgentStatusText, EveryStatus) {
    EXPECT_EQ(to_text(AgentStatus::Completed), "completed");
    EXPECT_EQ(to_text(AgentStatus::MaxTurnsExceeded), "max-turns-exceeded");
    EXPECT_EQ(to_text(AgentStatus::Truncated), "truncated");
    EXPECT_EQ(to_text(AgentStatus::ContextExhausted), "context-exhausted");
    EXPECT_EQ(to_text(AgentStatus::Errored), "errored");
}

// Only a run in which agents ran and every one errored is a failed run: an
// agent stopped by its turn limit, a truncated reply or a full context did
// not end in an error.
TEST(EveryAgentErrored, OnlyWhenAgentsRanAndAllErrored) {
    using S = AgentStatus;
    // Each pair lists the statuses of a run and whether it counts as failed. An empty run is not
    // failed, and any non-Errored status makes the whole run not failed.
    const std::vector<std::pair<std::vector<S>, bool>> cases = {
        {{}, false},
        {{S::Errored}, true},
        {{S::Errored, S::Errored}, true},
        {{S::Errored, S::Completed}, false},
        {{S::Errored, S::MaxTurnsExceeded}, false},
        {{S::Truncated}, false},
        {{S::ContextExhausted, S::Errored}, false},
    };
    for (const auto& [statuses, expected] : cases) {
        std::vector<AgentResult> results;
        for (const S status : statuses) {
            AgentResult r;
            r.status = status;
            results.push_back(r);
        }
        EXPECT_EQ(every_agent_errored(results), expected) << statuses.size();
    }
}

// The block shown for an agent: its counts, a stop reason the loop did not
// know, each error and write error on a line of its own with the model's
// control characters made harmless, and the cache counts only when asked
// for and not zero.
TEST(AgentResultText, CountsStopReasonErrorsAndCache) {
    // Control characters from the model (\x1b, \x07, \n) each become U+FFFD, the bytes EF BF BD.
    // For example, "odd\x07" is shown as "odd" followed by that replacement character, inside
    // quotes.
    AgentResult r;
    r.agent_id = "a1";
    r.status = AgentStatus::Completed;
    r.written = {"x", "y"};
    r.write_errors = {{"s::c", "bad\x1b[31m"}};
    r.errors = {"boom\nagain"};
    r.turns = 3;
    r.usage.input_tokens = 10;
    r.usage.output_tokens = 4;
    r.unknown_stop_reason = "odd\x07";
    EXPECT_EQ(agent_result_text(r, "agent", CacheLine::Shown),
              "  [agent a1] completed: 2 written, 1 write errors, 3 turns, 10/4 tokens (in/out), stop reason "
              "\"odd\xEF\xBF\xBD\"\n    error: boom\xEF\xBF\xBD"
              "again\n    write_error[s::c]: bad\xEF\xBF\xBD[31m");

    // With no stop reason, errors or write errors, the block is a single line ending at the token
    // counts. Cache counts of 7 and 2 add a "cache: 7 read, 2 created" line only under
    // CacheLine::Shown.
    r.unknown_stop_reason.clear();
    r.errors.clear();
    r.write_errors.clear();
    r.usage.cache_read_input_tokens = 7;
    r.usage.cache_creation_input_tokens = 2;
    EXPECT_EQ(agent_result_text(r, "extract agent", CacheLine::Hidden),
              "  [extract agent a1] completed: 2 written, 0 write errors, 3 turns, 10/4 tokens (in/out)");
    EXPECT_EQ(agent_result_text(r, "agent", CacheLine::Shown),
              "  [agent a1] completed: 2 written, 0 write errors, 3 turns, 10/4 tokens (in/out)\n    cache: 7 read, 2 "
              "created");
}

}  // namespace
}  // namespace quarn::gen
