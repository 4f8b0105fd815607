// Encoding the request of a long agent conversation and decoding a large
// answer, each against nlohmann's own dump()/parse() of the same document,
// which is the floor the LLM layer builds on.

#include <benchmark/benchmark.h>

#include "llm/provider.hpp"

namespace {

using quarn::llm::ChatMessage;
using quarn::llm::CompletionRequest;
using quarn::llm::ContentBlock;
using quarn::llm::Json;
using quarn::llm::Role;

// 40 turns, 20 tools, 200 KB of tool results.
CompletionRequest long_conversation() {
    CompletionRequest request;
    request.model = "claude-sonnet-4-6";
    request.system = std::string(6000, 's');
    request.max_tokens = 8192;
    request.temperature = 0.2f;
    request.cache_system = true;
    request.cache_tools = true;
    for (int t = 0; t < 20; ++t) {
        Json schema = {{"type", "object"},
                       {"properties",
                        {{"path", {{"type", "string"}, {"description", "File path relative to the project root"}}},
                         {"limit", {{"type", "integer"}, {"minimum", 0}}}}},
                       {"required", {"path"}}};
        request.tools.push_back({"tool_" + std::to_string(t), std::string(300, 'd'), schema});
    }
    request.messages.push_back({Role::User, {ContentBlock::Text(std::string(2000, 'u'))}});
    std::string line = "fn example(x: u32) -> u32 { x * 2 } // \"quoted\" \\ and a tab\there\n";
    std::string result;
    while (result.size() < 5000) result += line;
    for (int turn = 0; turn < 40; ++turn) {
        std::string id = "toolu_" + std::to_string(turn);
        request.messages.push_back(
            {Role::Assistant,
             {ContentBlock::Text("Reading the next file."),
              ContentBlock::ToolUse(id, "tool_3", Json{{"path", "src/file_" + std::to_string(turn) + ".rs"}, {"limit", 400}})}});
        request.messages.push_back({Role::User, {ContentBlock::ToolResult(id, result, turn % 7 == 0)}});
    }
    request.cache_breakpoint = request.messages.size() - 1;
    return request;
}

void encode(benchmark::State& state, std::string (*build)(const CompletionRequest&)) {
    CompletionRequest request = long_conversation();
    for (auto _ : state) {
        std::string body = build(request);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * build(request).size()));
}

void encode_floor(benchmark::State& state, std::string (*build)(const CompletionRequest&)) {
    Json document = Json::parse(build(long_conversation()));
    for (auto _ : state) {
        std::string body = document.dump();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.dump().size()));
}

void BM_EncodeAnthropic(benchmark::State& state) { encode(state, quarn::llm::build_anthropic_request_body); }
void BM_EncodeAnthropicFloor(benchmark::State& state) { encode_floor(state, quarn::llm::build_anthropic_request_body); }
void BM_EncodeOpenAi(benchmark::State& state) { encode(state, quarn::llm::build_openai_request_body); }
void BM_EncodeOpenAiFloor(benchmark::State& state) { encode_floor(state, quarn::llm::build_openai_request_body); }

// About 100 KB: a long text block and tool calls with sizeable inputs.
std::string anthropic_answer() {
    Json content = Json::array();
    std::string text;
    while (text.size() < 60000) text += "The clause requires the parser to reject \"empty\" input.\n";
    content.push_back({{"type", "text"}, {"text", text}});
    for (int i = 0; i < 8; ++i) {
        content.push_back({{"type", "tool_use"},
                           {"id", "toolu_" + std::to_string(i)},
                           {"name", "write_test"},
                           {"input", {{"clause_id", "spec.section.c" + std::to_string(i)}, {"code", std::string(5000, 'c')}}}});
    }
    Json answer = {{"id", "msg_1"},          {"type", "message"},   {"role", "assistant"},
                   {"content", content},     {"stop_reason", "tool_use"},
                   {"usage", {{"input_tokens", 120000}, {"output_tokens", 9000}, {"cache_read_input_tokens", 100000}}}};
    return answer.dump();
}

std::string openai_answer() {
    Json calls = Json::array();
    for (int i = 0; i < 8; ++i) {
        Json input = {{"clause_id", "spec.section.c" + std::to_string(i)}, {"code", std::string(5000, 'c')}};
        calls.push_back({{"id", "call_" + std::to_string(i)},
                         {"type", "function"},
                         {"function", {{"name", "write_test"}, {"arguments", input.dump()}}}});
    }
    std::string text;
    while (text.size() < 60000) text += "The clause requires the parser to reject \"empty\" input.\n";
    Json answer = {{"id", "chatcmpl-1"},
                   {"choices", {{{"index", 0},
                                 {"message", {{"role", "assistant"}, {"content", text}, {"tool_calls", calls}}},
                                 {"finish_reason", "tool_calls"}}}},
                   {"usage", {{"prompt_tokens", 120000}, {"completion_tokens", 9000}}}};
    return answer.dump();
}

template <class Decode>
void decode(benchmark::State& state, const std::string& body, Decode decode_body) {
    for (auto _ : state) {
        auto result = decode_body(body);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeAnthropic(benchmark::State& state) {
    decode(state, anthropic_answer(), [](const std::string& b) { return quarn::llm::decode_anthropic_response(b); });
}
void BM_DecodeAnthropicFloor(benchmark::State& state) {
    decode(state, anthropic_answer(), [](const std::string& b) { return Json::parse(b); });
}
void BM_DecodeOpenAi(benchmark::State& state) {
    decode(state, openai_answer(), [](const std::string& b) { return quarn::llm::decode_openai_response(b); });
}
void BM_DecodeOpenAiFloor(benchmark::State& state) {
    decode(state, openai_answer(), [](const std::string& b) { return Json::parse(b); });
}

}  // namespace

BENCHMARK(BM_EncodeAnthropic);
BENCHMARK(BM_EncodeAnthropicFloor);
BENCHMARK(BM_EncodeOpenAi);
BENCHMARK(BM_EncodeOpenAiFloor);
BENCHMARK(BM_DecodeAnthropic);
BENCHMARK(BM_DecodeAnthropicFloor);
BENCHMARK(BM_DecodeOpenAi);
BENCHMARK(BM_DecodeOpenAiFloor);

BENCHMARK_MAIN();
