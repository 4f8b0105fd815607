// `quarn generate` against the fake model server speaking each provider's
// protocol the way the real services do: base URLs without a host under a
// proxy, thinking blocks and blank text sent back as the API wants them, and
// how answers and retry advice show in the agent's line and the exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::e2e {
namespace {

using quarn::testing::FakeModelServer;
using quarn::testing::parse_script;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// The API key handed to quarn through QUARN_E2E_API_KEY; tests search both output streams for this
// exact string to show it is never echoed, not even inside an error message.
constexpr const char* kKey = "sk-e2e-model-api-7731";

// A Python project with one spec of two clauses, its [generator] table given.
class ApiProject {
public:
    explicit ApiProject(const std::string& generator_tables) {
        // The generator tables land right after the model line inside [generator], so their first
        // keys (provider = ...) extend that table before they open their own
        // [generator.<provider>] subtable.
        dir_.write("quarn.toml", "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[generator]\nmodel = "
                                 "\"fake-model\"\n" +
                                     generator_tables + "\n[runner.python]\ntest_dir = \"quarn/quarn-gen/\"\n");
        dir_.write("quarn/calc.quarn.md", "# Calc\n\nsource: calc/ops.py\n\n## Adding\n\n- **MUST** add two numbers\n");
        dir_.write("calc/ops.py", "def add(a, b):\n    return a + b\n");
        // TMPDIR in generate points at this directory, so it is created up front.
        std::filesystem::create_directories(dir_.path() / "tmp");
    }

    [[nodiscard]] RunResult generate(std::optional<std::string> proxy = std::nullopt) const {
        RunOptions options;
        // Both spellings of each proxy variable are listed, since tools read either case; the all
        // and no variants are always nullopt, so only http_proxy and HTTP_PROXY carry a proxy, and
        // only when one is passed.
        options.env = {{"QUARN_E2E_API_KEY", kKey}, {"TMPDIR", (dir_.path() / "tmp").string()},
                       {"http_proxy", proxy},       {"HTTP_PROXY", proxy},
                       {"all_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},
                       {"no_proxy", std::nullopt},  {"NO_PROXY", std::nullopt}};
        return dir_.run({"generate"}, options);
    }

private:
    TempDir dir_;
};

std::string provider_table(const std::string& provider, const std::string& base_url) {
    std::string tables = "provider = \"" + provider + "\"\n\n[generator." + provider + "]\n";
    if (provider != "ollama") tables += "api_key_env = \"QUARN_E2E_API_KEY\"\n";
    return tables + "base_url = \"" + base_url + "\"\n";
}

// Each URL has a scheme and nothing after it that could be a host. All six runs share one proxy,
// so the empty request log checked at the end shows that none of them sent anything, key included.
TEST(ModelApi, ABaseUrlWithoutAHostIsRefusedBeforeAnyCallAndTheKeyNeverReachesTheProxy) {
    // A repeat of 12 covers more replies than the six runs could ever ask for.
    FakeModelServer proxy(parse_script(json::parse(R"([{"reply": {"text": "via proxy"}, "repeat": 12}])")));
    for (const char* provider : {"anthropic", "openai"}) {
        for (const char* url : {"http:", "http:/", "http://"}) {
            ApiProject p(provider_table(provider, url));
            const RunResult r = p.generate(proxy.base_url());
            EXPECT_EQ(r.status, 1) << provider << " " << url << ": " << r.err;
            EXPECT_THAT(r.err, HasSubstr(std::string("Error: invalid base_url \"") + url + "\": it names no host\n"));
            EXPECT_THAT(r.err + r.out, Not(HasSubstr(kKey)));
        }
    }
    EXPECT_TRUE(proxy.requests().empty());
}

// The first reply mixes a thinking block holding a terminal escape, an empty text block and a tool
// call; the second has redacted thinking, final text, and usage with null cache counts.
TEST(ModelApi, ThinkingAndBlankTextGoBackAsTheAnthropicApiWantsThem) {
    FakeModelServer server(parse_script(json::parse(R"([
      {"reply": {"stop": "tool_use", "blocks": [
         {"type": "thinking", "thinking": "I should look \u001b[31mfirst", "signature": "EqQBCkYIARgC=="},
         {"type": "text", "text": ""},
         {"type": "tool_use", "id": "toolu_1", "name": "get_assignment", "input": {}}],
         "usage": {"input_tokens": 40, "output_tokens": 9}}},
      {"reply": {"blocks": [{"type": "redacted_thinking", "data": "c2VjcmV0"}, {"type": "text", "text": "done"}],
                 "raw_usage": {"input_tokens": 50, "output_tokens": 2, "cache_read_input_tokens": null,
                               "cache_creation_input_tokens": null}}}
    ])")));
    ApiProject p(provider_table("anthropic", server.base_url()));
    const RunResult r = p.generate();
    EXPECT_EQ(r.status, 0) << r.err;
    // 90/11 is 40+50 input and 9+2 output tokens, so the null cache counts in the second reply add
    // nothing and do not break the run.
    EXPECT_THAT(r.err, HasSubstr("] completed: 0 written, 0 write errors, 2 turns, 90/11 tokens (in/out)\n"));
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("look")));  // thinking is never printed
    EXPECT_THAT(r.err + r.out, Not(HasSubstr("c2VjcmV0")));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request replays the history: messages[0] is the opening user turn, [1] the first
    // reply as sent back, [2] the user turn carrying the tool result.
    const json messages = requests[1].body_json()["messages"];
    ASSERT_EQ(messages.size(), 3u);
    // The replayed reply keeps the thinking block with its signature and escape byte for byte and
    // drops the empty text block; dump writes keys in sorted order, which is why the expected
    // string is alphabetical.
    EXPECT_EQ(
        messages[1].dump(),
        R"({"content":[{"signature":"EqQBCkYIARgC==","thinking":"I should look \u001b[31mfirst","type":"thinking"},)"
        R"({"id":"toolu_1","input":{},"name":"get_assignment","type":"tool_use"}],"role":"assistant"})");
    EXPECT_EQ(messages[2]["role"], "user");
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "toolu_1");
}

TEST(ModelApi, AnswersAndRetryAdviceAsTheAgentLineShowsThem) {
    struct Case {
        const char* provider;
        const char* script;
        std::size_t requests;
        const char* line;  // in standard error
    };
    // Each case gives the provider, the script, how many requests the server must see, and a line
    // expected in standard error. The 30 ms wait is retried (two requests), the 600 s wait is not
    // (one request), and the escape in the unknown stop reason prints as "?".
    const Case cases[] = {
        // Asked to wait 30 ms, then an unknown stop: printed with the line.
        {"openai",
         R"([{"status": 429, "headers": {"retry-after-ms": "30"}, "body": "slow"},
             {"reply": {"text": "ok", "finish_reason": "end\u001b[0m", "usage": {"input_tokens": 7, "output_tokens": 1}}}])",
         2, "] completed: 0 written, 0 write errors, 1 turns, 7/1 tokens (in/out), stop reason \"end?[0m\"\n"},
        // OpenRouter's error in a 200 answer is its status: 400 is not retried.
        {"openai", R"([{"status": 200, "body": {"error": {"code": 400, "message": "no such model"}}}])", 1,
         "    error: agent loop failed after 1 attempt(s): provider returned status 400: no such model\n"},
        {"anthropic", R"([{"reply": {"text": "I won't.", "stop": "refusal"}}])", 1,
         "    error: agent loop failed after 1 attempt(s): the model stopped with \"refusal\": I won't.\n"},
        {"anthropic", R"([{"status": 429, "headers": {"retry-after": "600"}, "body": "later"}])", 1,
         "    error: agent loop failed after 1 attempt(s): provider returned status 429: later (the provider asked to "
         "wait 600 s before retrying, longer than the 60 s limit)\n"},
        {"anthropic", R"([{"reply": {"text": "too long", "stop": "model_context_window_exceeded"}}])", 1,
         "] context-exhausted: 0 written, 0 write errors, 1 turns"},
    };
    for (const Case& c : cases) {
        FakeModelServer server(parse_script(json::parse(c.script)));
        ApiProject p(provider_table(c.provider, server.base_url()));
        const RunResult r = p.generate();
        EXPECT_THAT(r.err, HasSubstr(c.line)) << c.script;
        EXPECT_EQ(server.requests().size(), c.requests) << c.script;
        // A run counts as errored when its agent line says "] errored: ", and that must happen
        // exactly when the expected line is an "    error:" line; the context-exhausted case is
        // therefore not an error.
        const bool errored = r.err.find("] errored: ") != std::string::npos;
        EXPECT_EQ(errored, std::string_view(c.line).starts_with("    error:")) << r.err;
        // Only runs that did not error must exit 0; an errored run's status is not checked here.
        if (!errored) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        if (std::string_view(c.provider) == "openai") {
            // value(..., 0) turns a missing field into 0, so an OpenAI request without
            // max_completion_tokens fails against 8192.
            EXPECT_EQ(server.requests()[0].body_json().value("max_completion_tokens", 0), 8192);
        }
    }
}

}  // namespace
}  // namespace quarn::e2e
