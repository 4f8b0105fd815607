// Building the configured provider from the [generator] table and the environment.

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/error.hpp"
#include "llm/create_provider.hpp"
#include "llm/provider.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::llm {
namespace {

using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;

// Runs create_provider and, if it throws quarn::Error, joins each line of the error chain with a
// trailing newline. It returns an empty string when nothing is thrown.
std::string error_of(const config::GeneratorConfig& generator) {
    try {
        static_cast<void>(create_provider(generator));
    } catch (const quarn::Error& e) {
        std::string all;
        for (const std::string& line : quarn::error_chain(e)) all += line + "\n";
        return all;
    }
    return "";
}

// A minimal request with one user text message and no model set.
CompletionRequest hello() {
    CompletionRequest request;
    request.messages = {{Role::User, {ContentBlock::Text("hello")}}};
    return request;
}

// An unset variable and a value with bytes that are not valid UTF-8 (0xff 0xfe) give the same "not
// set" message.
TEST(CreateProvider, MissingOrNonUtf8KeysAreUnset) {
    config::GeneratorConfig generator;
    generator.anthropic.api_key_env = "QUARN_TEST_UNSET_KEY";
    ::unsetenv("QUARN_TEST_UNSET_KEY");
    EXPECT_EQ(error_of(generator), "QUARN_TEST_UNSET_KEY not set; export it or change provider in quarn.toml\n");

    ::setenv("QUARN_TEST_UNSET_KEY", "sk-\xff\xfe", 1);
    EXPECT_EQ(error_of(generator), "QUARN_TEST_UNSET_KEY not set; export it or change provider in quarn.toml\n");

    // Both tables name the same variable, so whichever provider is chosen reads the invalid value.
    // The OpenAI and OpenRouter paths report it in the same words as Anthropic.
    for (auto provider : {config::Provider::OpenAi, config::Provider::OpenRouter}) {
        generator.provider = provider;
        generator.openai.api_key_env = "QUARN_TEST_UNSET_KEY";
        generator.openrouter.api_key_env = "QUARN_TEST_UNSET_KEY";
        EXPECT_EQ(error_of(generator), "QUARN_TEST_UNSET_KEY not set; export it or change provider in quarn.toml\n");
    }
    ::unsetenv("QUARN_TEST_UNSET_KEY");
}

// One server with three scripted replies answers all three providers. The requests are checked in
// the order they were sent.
TEST(CreateProvider, NamesAndEndpointsPerProvider) {
    ::setenv("QUARN_TEST_KEY", "sk-env", 1);
    FakeModelServer server({ScriptStep::text("a"), ScriptStep::text("b"), ScriptStep::text("c")});
    config::GeneratorConfig generator;
    // The trailing slashes on the configured base URLs still yield single-slash paths, as the
    // paths checked below show.
    generator.anthropic = {"QUARN_TEST_KEY", server.base_url() + "/"};
    generator.openai = {"QUARN_TEST_KEY", server.base_url() + "/v1/"};
    generator.ollama.base_url = server.base_url() + "/ollama/v1";

    generator.provider = config::Provider::Anthropic;
    auto anthropic = create_provider(generator);
    EXPECT_EQ(anthropic->name(), "anthropic");
    ASSERT_TRUE(anthropic->complete(hello()));
    generator.provider = config::Provider::OpenAi;
    auto openai = create_provider(generator);
    EXPECT_EQ(openai->name(), "openai");
    ASSERT_TRUE(openai->complete(hello()));
    generator.provider = config::Provider::Ollama;
    ::unsetenv("OPENAI_API_KEY");
    auto ollama = create_provider(generator);
    EXPECT_EQ(ollama->name(), "ollama");
    ASSERT_TRUE(ollama->complete(hello()));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-env");
    EXPECT_EQ(requests[1].path, "/v1/chat/completions");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-env");
    EXPECT_EQ(requests[2].path, "/ollama/v1/chat/completions");
    EXPECT_EQ(requests[2].header("authorization"), std::nullopt);
    ::unsetenv("QUARN_TEST_KEY");
}

// Both app fields set yields the HTTP-Referer and X-Title headers, and clearing both yields none.
// The casts reach base_url and extra_headers to check the defaults each provider falls back to.
TEST(CreateProvider, DefaultEndpointsAndOpenRouterHeaders) {
    ::setenv("QUARN_TEST_KEY", "", 1);  // empty is a value, taken as is
    config::GeneratorConfig generator;
    generator.provider = config::Provider::OpenRouter;
    generator.openrouter = {"QUARN_TEST_KEY", std::string("https://example.org"), std::string("quarn")};
    auto router = create_provider(generator);
    EXPECT_EQ(router->name(), "openrouter");
    // The null check shows that the OpenRouter provider is built as an OpenAiCompatProvider.
    auto* compat = dynamic_cast<const OpenAiCompatProvider*>(router.get());
    ASSERT_NE(compat, nullptr);
    EXPECT_EQ(compat->base_url(), "https://openrouter.ai/api/v1");
    EXPECT_EQ(compat->extra_headers(), (HeaderList{{"HTTP-Referer", "https://example.org"}, {"X-Title", "quarn"}}));

    generator.openrouter.app_url.reset();
    generator.openrouter.app_title.reset();
    auto plain = create_provider(generator);
    EXPECT_TRUE(dynamic_cast<const OpenAiCompatProvider*>(plain.get())->extra_headers().empty());
    generator.provider = config::Provider::Ollama;
    auto ollama = create_provider(generator);
    EXPECT_EQ(dynamic_cast<const OpenAiCompatProvider*>(ollama.get())->base_url(), "http://localhost:11434/v1");
    generator.provider = config::Provider::Anthropic;
    generator.anthropic.api_key_env = "QUARN_TEST_KEY";
    auto anthropic = create_provider(generator);
    EXPECT_EQ(dynamic_cast<const AnthropicProvider*>(anthropic.get())->base_url(), "https://api.anthropic.com");
    ::unsetenv("QUARN_TEST_KEY");
}

// A key with a plain-http, non-loopback URL is refused. The message names only the host, without
// port or path (llm.internal:8000 becomes llm.internal). Comparing the whole string also shows the
// key value is not printed.
TEST(CreateProvider, KeyBoundForPlainHttpElsewhereFailsNamingTheHost) {
    ::setenv("QUARN_TEST_KEY", "sk-do-not-print", 1);
    config::GeneratorConfig generator;
    generator.provider = config::Provider::OpenAi;
    generator.openai = {"QUARN_TEST_KEY", std::string("http://llm.internal:8000/v1")};
    std::string error = error_of(generator);
    EXPECT_EQ(error, "refusing to send the API key over plain http to llm.internal; use https or a loopback address\n");
    generator.provider = config::Provider::Anthropic;
    generator.anthropic = {"QUARN_TEST_KEY", std::string("http://192.168.1.20/")};
    EXPECT_EQ(error_of(generator),
              "refusing to send the API key over plain http to 192.168.1.20; use https or a loopback address\n");
    ::unsetenv("QUARN_TEST_KEY");
}

}  // namespace
}  // namespace quarn::llm
