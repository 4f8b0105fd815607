// The field lists of every quarn.toml table, and Config::parse.
#include <array>

#include "config/config.hpp"
#include "config/toml/value_reader.hpp"

namespace quarn::config {
namespace detail {
namespace {

using D = const Document&;
using C = const Cursor&;

// Each transport name sits at the same index as its enumerator in kTransports; both arrays are
// handed to read_enum together, so their lengths and orders must stay in step.
constexpr std::array<std::string_view, 2> kTransportNames{"stdio", "sse"};
constexpr std::array<McpTransport, 2> kTransports{McpTransport::Stdio, McpTransport::Sse};

// Same index pairing as kFormats, and the same spellings that to_text writes back, so a format
// read from a file prints as the text it was read from.
constexpr std::array<std::string_view, 5> kFormatNames{"junit-xml", "tap", "quarn-json", "cargo-test", "jest-json"};
constexpr std::array<OutputFormat, 5> kFormats{OutputFormat::JunitXml, OutputFormat::Tap, OutputFormat::QuarnJson,
                                               OutputFormat::CargoTest, OutputFormat::JestJson};

// Index-paired with kProviders below; adding a provider means extending both arrays and their
// sizes.
constexpr std::array<std::string_view, 4> kProviderNames{"anthropic", "openai", "openrouter", "ollama"};
constexpr std::array<Provider, 4> kProviders{Provider::Anthropic, Provider::OpenAi, Provider::OpenRouter,
                                             Provider::Ollama};

// Lists of paths or of strings, shared by `roots`, `search_paths`, `exclude` and
// `file_extensions`; each element is read with the single-value reader.
std::vector<std::filesystem::path> read_paths(D d, C c) { return read_list(d, c, read_path); }
std::vector<std::string> read_texts(D d, C c) {
    return read_list(d, c, [](D dd, C cc) { return read_text(dd, cc); });
}

// Each Field holds the TOML key, a flag and a lambda that reads the value at the cursor into the
// record being built; in this table only `name` carries true in the flag.
constexpr Field<ProjectConfig> kProjectFields[] = {
    {"name", true, [](D d, C c, ProjectConfig& v) { v.name = read_text(d, c); }},
    {"version", false, [](D d, C c, ProjectConfig& v) { v.version = read_text(d, c); }},
};
// A Record pairs a type name with its field list; read_record walks the list, so the key spellings
// here are the only ones this table accepts.
constexpr Record<ProjectConfig> kProject{"ProjectConfig", kProjectFields};

constexpr Field<SpecsConfig> kSpecsFields[] = {
    {"roots", false, [](D d, C c, SpecsConfig& v) { v.roots = read_paths(d, c); }},
};
constexpr Record<SpecsConfig> kSpecs{"SpecsConfig", kSpecsFields};

constexpr Field<ContextConfig> kContextFields[] = {
    {"search_paths", false, [](D d, C c, ContextConfig& v) { v.search_paths = read_paths(d, c); }},
    {"exclude", false, [](D d, C c, ContextConfig& v) { v.exclude = read_texts(d, c); }},
    {"max_files", false, [](D d, C c, ContextConfig& v) { v.max_files = read_usize(d, c); }},
};
constexpr Record<ContextConfig> kContext{"ContextConfig", kContextFields};

// `transport` accepts only the names in kTransportNames; any other text goes to read_enum to
// handle.
constexpr Field<McpConfig> kMcpFields[] = {
    {"enabled", false, [](D d, C c, McpConfig& v) { v.enabled = read_bool(d, c); }},
    {"transport", false, [](D d, C c, McpConfig& v) { v.transport = read_enum(d, c, kTransportNames, kTransports); }},
};
constexpr Record<McpConfig> kMcp{"McpConfig", kMcpFields};

constexpr Field<RunnerConfig> kRunnerFields[] = {
    {"preset", false, [](D d, C c, RunnerConfig& v) { v.preset = read_text(d, c); }},
    {"command", false, [](D d, C c, RunnerConfig& v) { v.command = read_text(d, c); }},
    {"test_dir", false, [](D d, C c, RunnerConfig& v) { v.test_dir = read_path(d, c); }},
    {"format", false, [](D d, C c, RunnerConfig& v) { v.format = read_enum(d, c, kFormatNames, kFormats); }},
    {"output_path", false, [](D d, C c, RunnerConfig& v) { v.output_path = read_path(d, c); }},
    {"file_extensions", false, [](D d, C c, RunnerConfig& v) { v.file_extensions = read_texts(d, c); }},
    {"working_dir", false, [](D d, C c, RunnerConfig& v) { v.working_dir = read_path(d, c); }},
    {"env", false,
     [](D d, C c, RunnerConfig& v) {
         // Every entry of the `env` table is read as text into a std::map, so the variables come
         // out sorted by name whatever their order in the file.
         v.env = read_map<std::map<std::string, std::string>>(d, c, [](D dd, C cc) { return read_text(dd, cc); });
     }},
    {"available_check", false, [](D d, C c, RunnerConfig& v) { v.available_check = read_text(d, c); }},
};
constexpr Record<RunnerConfig> kRunner{"RunnerConfig", kRunnerFields};

// `must_by_multiplier` is read as a double and stored without any range check here.
constexpr Field<ToleranceConfig> kToleranceFields[] = {
    {"must_by_multiplier", false, [](D d, C c, ToleranceConfig& v) { v.must_by_multiplier = read_f64(d, c); }},
};
constexpr Record<ToleranceConfig> kTolerance{"ToleranceConfig", kToleranceFields};

constexpr Field<AnthropicConfig> kAnthropicFields[] = {
    {"api_key_env", false, [](D d, C c, AnthropicConfig& v) { v.api_key_env = read_text(d, c); }},
    {"base_url", false, [](D d, C c, AnthropicConfig& v) { v.base_url = read_text(d, c); }},
};
constexpr Record<AnthropicConfig> kAnthropic{"AnthropicConfig", kAnthropicFields};

constexpr Field<OpenAiConfig> kOpenAiFields[] = {
    {"api_key_env", false, [](D d, C c, OpenAiConfig& v) { v.api_key_env = read_text(d, c); }},
    {"base_url", false, [](D d, C c, OpenAiConfig& v) { v.base_url = read_text(d, c); }},
};
constexpr Record<OpenAiConfig> kOpenAi{"OpenAiConfig", kOpenAiFields};

constexpr Field<OpenRouterConfig> kOpenRouterFields[] = {
    {"api_key_env", false, [](D d, C c, OpenRouterConfig& v) { v.api_key_env = read_text(d, c); }},
    {"app_url", false, [](D d, C c, OpenRouterConfig& v) { v.app_url = read_text(d, c); }},
    {"app_title", false, [](D d, C c, OpenRouterConfig& v) { v.app_title = read_text(d, c); }},
};
constexpr Record<OpenRouterConfig> kOpenRouter{"OpenRouterConfig", kOpenRouterFields};

constexpr Field<OllamaConfig> kOllamaFields[] = {
    {"base_url", false, [](D d, C c, OllamaConfig& v) { v.base_url = read_text(d, c); }},
};
constexpr Record<OllamaConfig> kOllama{"OllamaConfig", kOllamaFields};

// Each provider subtable (`anthropic`, `openai`, `openrouter`, `ollama`) is a nested record with
// its own field list, read only when its key appears; `tolerance` is nested the same way.
constexpr Field<GeneratorConfig> kGeneratorFields[] = {
    {"provider", false, [](D d, C c, GeneratorConfig& v) { v.provider = read_enum(d, c, kProviderNames, kProviders); }},
    {"model", false, [](D d, C c, GeneratorConfig& v) { v.model = read_text(d, c); }},
    {"max_turns", false, [](D d, C c, GeneratorConfig& v) { v.max_turns = read_u32(d, c); }},
    {"max_tokens_per_response", false,
     [](D d, C c, GeneratorConfig& v) { v.max_tokens_per_response = read_u32(d, c); }},
    {"temperature", false, [](D d, C c, GeneratorConfig& v) { v.temperature = read_f32(d, c); }},
    {"read_source_limit_bytes", false,
     [](D d, C c, GeneratorConfig& v) { v.read_source_limit_bytes = read_usize(d, c); }},
    {"context_budget_tokens", false, [](D d, C c, GeneratorConfig& v) { v.context_budget_tokens = read_u32(d, c); }},
    {"eviction_threshold_tokens", false,
     [](D d, C c, GeneratorConfig& v) { v.eviction_threshold_tokens = read_u32(d, c); }},
    {"tolerance", false, [](D d, C c, GeneratorConfig& v) { v.tolerance = read_record(d, c, kTolerance); }},
    {"parallelism", false, [](D d, C c, GeneratorConfig& v) { v.parallelism = read_usize(d, c); }},
    {"anthropic", false, [](D d, C c, GeneratorConfig& v) { v.anthropic = read_record(d, c, kAnthropic); }},
    {"openai", false, [](D d, C c, GeneratorConfig& v) { v.openai = read_record(d, c, kOpenAi); }},
    {"openrouter", false, [](D d, C c, GeneratorConfig& v) { v.openrouter = read_record(d, c, kOpenRouter); }},
    {"ollama", false, [](D d, C c, GeneratorConfig& v) { v.ollama = read_record(d, c, kOllama); }},
};
constexpr Record<GeneratorConfig> kGenerator{"GeneratorConfig", kGeneratorFields};

// The root record: `project` and `generator` are the two entries flagged true; the other four
// top-level tables stay at their defaults when absent.
constexpr Field<Config> kConfigFields[] = {
    {"project", true, [](D d, C c, Config& v) { v.project = read_record(d, c, kProject); }},
    {"specs", false, [](D d, C c, Config& v) { v.specs = read_record(d, c, kSpecs); }},
    {"context", false, [](D d, C c, Config& v) { v.context = read_record(d, c, kContext); }},
    {"generator", true, [](D d, C c, Config& v) { v.generator = read_record(d, c, kGenerator); }},
    {"runner", false,
     [](D d, C c, Config& v) {
         // Each `[runner.<name>]` table becomes one RunnerMap entry keyed by its name, read
         // through kRunner; because the map is unordered, the table order in the file is not kept.
         v.runner = read_map<RunnerMap>(d, c, [](D dd, C cc) { return read_record(dd, cc, kRunner); });
     }},
    {"mcp", false, [](D d, C c, Config& v) { v.mcp = read_record(d, c, kMcp); }},
};
constexpr Record<Config> kConfig{"Config", kConfigFields};

}  // namespace
}  // namespace detail

// Reads a whole quarn.toml text into a Config; every reading failure, from parsing or from the
// record readers, leaves as a ConfigParseError whose text quotes the offending line.
Config Config::parse(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // A leading UTF-8 byte order mark is dropped before anything else, so byte offsets count from
    // the first character after it.
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    try {
        const detail::Document doc(text);
        // Document parses the text and runs the key-depth check in its constructor, so a syntax
        // error is thrown from here before any record is read.
        return detail::read_record(doc, doc.root_cursor(), detail::kConfig);
    } catch (detail::ReadFailure& failure) {
        // The BOM-stripped `text` is passed on because the failure's byte span was measured
        // against that same view; the failure is caught by non-const reference so that its message
        // and key path can be moved out.
        throw ConfigParseError(std::move(failure.message), failure.span, std::move(failure.key_path), text);
    }
}

}  // namespace quarn::config
