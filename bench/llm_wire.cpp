// Encoding the request of a long agent conversation and decoding a large
// answer, each against nlohmann's own dump()/parse() of the same document,
// which is the floor the LLM layer builds on. Minor page faults per
// iteration beside every time ("faults"; the floor's as "floor_faults" where
// both run in one iteration).

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <vector>

#include "faults.hpp"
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
    // A fixed-size filler of one repeated letter, so its size is known and it needs no escaping.
    request.system = std::string(6000, 's');
    request.max_tokens = 8192;
    request.temperature = 0.2f;
    request.cache_system = true;
    request.cache_tools = true;
    // Twenty tools, all sharing one schema, each with a 300-character description.
    for (int t = 0; t < 20; ++t) {
        Json schema = {{"type", "object"},
                       {"properties",
                        {{"path", {{"type", "string"}, {"description", "File path relative to the project root"}}},
                         {"limit", {{"type", "integer"}, {"minimum", 0}}}}},
                       {"required", {"path"}}};
        request.tools.push_back({"tool_" + std::to_string(t), std::string(300, 'd'), schema});
    }
    request.messages.push_back({Role::User, {ContentBlock::Text(std::string(2000, 'u'))}});
    // The line holds quotes, a backslash and a tab, so encoding it must escape characters.
    std::string line = "fn example(x: u32) -> u32 { x * 2 } // \"quoted\" \\ and a tab\there\n";
    std::string result;
    while (result.size() < 5000) result += line;
    // Each turn adds an assistant message carrying a text and a tool use, then a user tool result
    // with the same id. Forty turns make 80 messages after the first, about 200 KB of results. The
    // third argument is true on turns 0, 7, ..., 35, six of the forty.
    for (int turn = 0; turn < 40; ++turn) {
        std::string id = "toolu_" + std::to_string(turn);
        request.messages.push_back(
            {Role::Assistant,
             {ContentBlock::Text("Reading the next file."),
              ContentBlock::ToolUse(id, "tool_3",
                                    Json{{"path", "src/file_" + std::to_string(turn) + ".rs"}, {"limit", 400}})}});
        request.messages.push_back({Role::User, {ContentBlock::ToolResult(id, result, turn % 7 == 0)}});
    }
    // Points at the last message, index 80 of the 81.
    request.cache_breakpoint = request.messages.size() - 1;
    return request;
}

void encode(benchmark::State& state, std::string (*build)(const CompletionRequest&)) {
    CompletionRequest request = long_conversation();
    // The request is built before this, so its allocations are not counted.
    quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        std::string body = build(request);
        benchmark::DoNotOptimize(body);
    }
    // Stopped before the untimed build below, whose only use is to learn the body's size for the
    // bytes-processed rate.
    faults.stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * build(request).size()));
}

void encode_floor(benchmark::State& state, std::string (*build)(const CompletionRequest&)) {
    // The floor parses our own encoder's output, so it dumps exactly the document we build, and
    // the two times compare like for like.
    Json document = Json::parse(build(long_conversation()));
    quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        std::string body = document.dump();
        benchmark::DoNotOptimize(body);
    }
    faults.stop();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.dump().size()));
}

void BM_EncodeAnthropic(benchmark::State& state) { encode(state, quarn::llm::build_anthropic_request_body); }
void BM_EncodeAnthropicFloor(benchmark::State& state) { encode_floor(state, quarn::llm::build_anthropic_request_body); }
std::string openai_body(const CompletionRequest& request) { return quarn::llm::build_openai_request_body(request); }
void BM_EncodeOpenAi(benchmark::State& state) { encode(state, openai_body); }
void BM_EncodeOpenAiFloor(benchmark::State& state) { encode_floor(state, openai_body); }

// About 100 KB: a long text block and tool calls with sizeable inputs.
std::string anthropic_answer() {
    Json content = Json::array();
    std::string text;
    while (text.size() < 60000) text += "The clause requires the parser to reject \"empty\" input.\n";
    content.push_back({{"type", "text"}, {"text", text}});
    for (int i = 0; i < 8; ++i) {
        content.push_back(
            {{"type", "tool_use"},
             {"id", "toolu_" + std::to_string(i)},
             {"name", "write_test"},
             {"input", {{"clause_id", "spec.section.c" + std::to_string(i)}, {"code", std::string(5000, 'c')}}}});
    }
    Json answer = {{"id", "msg_1"},
                   {"type", "message"},
                   {"role", "assistant"},
                   {"content", content},
                   {"stop_reason", "tool_use"},
                   {"usage", {{"input_tokens", 120000}, {"output_tokens", 9000}, {"cache_read_input_tokens", 100000}}}};
    // Dumped once. Each decode benchmark parses this same string on every iteration.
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
                   {"choices",
                    {{{"index", 0},
                      {"message", {{"role", "assistant"}, {"content", text}, {"tool_calls", calls}}},
                      {"finish_reason", "tool_calls"}}}},
                   {"usage", {{"prompt_tokens", 120000}, {"completion_tokens", 9000}}}};
    return answer.dump();
}

template <class Decode>
void decode(benchmark::State& state, const std::string& body, Decode decode_body) {
    // Never stopped explicitly. Its destructor records the counter when decode returns, after the
    // bytes-processed line, which does no work worth counting.
    const quarn::bench::IterationFaults faults(state);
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

double thread_seconds() {
    timespec ts{};
    // Counts only the calling thread's CPU time, so other threads and processes on a loaded
    // machine do not add to it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Cost {
    double seconds = 0;  // thread CPU time
    long faults = 0;     // this thread's minor page faults
};

// The faults are read outside the CPU time, so that reading them is not timed.
template <class F>
Cost timed(F&& work) {
    // Read before the start time and after the end time, keeping both reads outside the timed
    // span.
    const long faults = quarn::bench::thread_minor_faults();
    double start = thread_seconds();
    work();
    const double seconds = thread_seconds() - start;
    return {seconds, quarn::bench::thread_minor_faults() - faults};
}

// Ours and the floor once each per iteration, in alternating order and in
// thread CPU time; the median of the per-iteration ratios is the figure that
// holds up on a shared, loaded machine.
template <class Ours, class Floor>
void ratio(benchmark::State& state, Ours ours, Floor floor) {
    std::vector<double> ratios;
    long ours_faults = 0;
    long floor_faults = 0;
    // Starts false, so the first iteration runs ours first. Flipping the order each iteration
    // gives each side the warm position half the time.
    bool floor_first = false;
    for (auto _ : state) {
        Cost a;
        Cost b;
        if (floor_first) {
            b = timed(floor);
            a = timed(ours);
        } else {
            a = timed(ours);
            b = timed(floor);
        }
        floor_first = !floor_first;
        ratios.push_back(a.seconds / b.seconds);
        ours_faults += a.faults;
        floor_faults += b.faults;
    }
    // After sorting, the element at size / 2 is the median. With 10 ratios, index 5 picks the
    // sixth smallest, the upper of the two middle values.
    std::sort(ratios.begin(), ratios.end());
    // Shows zero when the case ran no iterations.
    state.counters["ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    if (!ratios.empty()) {
        const auto n = static_cast<double>(ratios.size());
        state.counters["faults"] = static_cast<double>(ours_faults) / n;
        state.counters["floor_faults"] = static_cast<double>(floor_faults) / n;
    }
}

void BM_EncodeAnthropicRatio(benchmark::State& state) {
    CompletionRequest request = long_conversation();
    // The floor dumps the document parsed from our own body, so both sides produce the same JSON.
    // The lambdas capture request and document by reference, and both outlive the ratio call.
    Json document = Json::parse(quarn::llm::build_anthropic_request_body(request));
    ratio(
        state, [&] { benchmark::DoNotOptimize(quarn::llm::build_anthropic_request_body(request)); },
        [&] { benchmark::DoNotOptimize(document.dump()); });
}

void BM_EncodeOpenAiRatio(benchmark::State& state) {
    CompletionRequest request = long_conversation();
    Json document = Json::parse(quarn::llm::build_openai_request_body(request));
    ratio(
        state, [&] { benchmark::DoNotOptimize(quarn::llm::build_openai_request_body(request)); },
        [&] { benchmark::DoNotOptimize(document.dump()); });
}

void BM_DecodeAnthropicRatio(benchmark::State& state) {
    std::string body = anthropic_answer();
    // Both sides decode the same body string, one into our response type and one into a plain Json
    // tree.
    ratio(
        state, [&] { benchmark::DoNotOptimize(quarn::llm::decode_anthropic_response(body)); },
        [&] { benchmark::DoNotOptimize(Json::parse(body)); });
}

void BM_DecodeOpenAiRatio(benchmark::State& state) {
    std::string body = openai_answer();
    ratio(
        state, [&] { benchmark::DoNotOptimize(quarn::llm::decode_openai_response(body)); },
        [&] { benchmark::DoNotOptimize(Json::parse(body)); });
}

}  // namespace

// Google Benchmark runs cases in registration order, so the ratio cases run before the
// single-sided ones.
BENCHMARK(BM_EncodeAnthropicRatio);
BENCHMARK(BM_EncodeOpenAiRatio);
BENCHMARK(BM_DecodeAnthropicRatio);
BENCHMARK(BM_DecodeOpenAiRatio);
BENCHMARK(BM_EncodeAnthropic);
BENCHMARK(BM_EncodeAnthropicFloor);
BENCHMARK(BM_EncodeOpenAi);
BENCHMARK(BM_EncodeOpenAiFloor);
BENCHMARK(BM_DecodeAnthropic);
BENCHMARK(BM_DecodeAnthropicFloor);
BENCHMARK(BM_DecodeOpenAi);
BENCHMARK(BM_DecodeOpenAiFloor);

BENCHMARK_MAIN();
