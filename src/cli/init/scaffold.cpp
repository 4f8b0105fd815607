/*
 * Produces what quarn init writes: the guessed runner language, the project name, and the
 * quarn.toml and example spec texts. All of them are returned as values; nothing is written here.
 * detect_language only reads the file system. project_name and render_config_template depend on
 * their arguments alone. render_config_template escapes the name before placing it between quotes,
 * so a name with a quote or backslash still yields valid TOML.
 */
#include "cli/init/scaffold.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "common/utf8.hpp"
#include "config/generator_config.hpp"
#include "config/toml_text.hpp"

namespace quarn::cli {

std::string detect_language(const std::filesystem::path& dir) {
    // The list order is the priority. For example, a directory with both Cargo.toml and
    // package.json gives "rust".
    static constexpr std::array<std::pair<const char*, const char*>, 5> markers{{
        {"Cargo.toml", "rust"},
        {"package.json", "typescript"},
        {"pyproject.toml", "python"},
        {"setup.py", "python"},
        {"go.mod", "go"},
    }};
    for (const auto& [marker, language] : markers) {
        struct stat st {};
        // stat, not lstat: a dangling link is no marker, a link to one is.
        if (::stat((dir / marker).c_str(), &st) == 0) return language;
    }
    // This fallback also covers a directory that cannot be read, since every stat then fails.
    return "rust";
}

std::string project_name(const std::optional<std::filesystem::path>& cwd) {
    if (!cwd) return "myproject";
    // filename() of "/a/b/" is empty; the Rust-like notion of "last component"
    // ignores a trailing separator.
    std::filesystem::path p = cwd->lexically_normal();
    // "/a/b/" keeps an empty filename after lexically_normal; its parent_path "/a/b" has filename
    // "b". The root "/" has no relative path, so it stays without a filename and gives
    // "myproject".
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_filename()) return "myproject";
    const std::string last = p.filename().string();
    // A relative path such as "." or "../.." still ends in a dot component after normalising,
    // which is no usable name.
    if (last == "." || last == "..") return "myproject";
    // The name is decoded lossily so that a directory name with invalid UTF-8 still produces text
    // for the template.
    return common::decode_utf8_lossy(last);
}

std::string render_config_template(std::string_view name, std::string_view language) {
    // The name is escaped once and reused both for name and for the commented app_title line.
    const std::string quoted_name = config::escape_toml_basic(name);
    std::string out;
    out += "[project]\n";
    out += "name = \"" + quoted_name + "\"\n";
    out += "version = \"0.1.0\"\n";
    out += "\n";
    out += "[specs]\n";
    out += "roots = [\"quarn/\"]\n";
    out += "\n";
    out += "[context]\n";
    out += "search_paths = [\"src/\"]\n";
    out += "exclude = [\"target/\", \"quarn/quarn-gen/\"]\n";
    out += "\n";
    out += "[generator]\n";
    out += "# Pick one: anthropic | openai | openrouter | ollama\n";
    out += "provider = \"anthropic\"\n";
    out += "model = \"claude-sonnet-4-6\"\n";
    out += "# parallelism = 1\n";
    out += "# max_turns = 50\n";
    out += "\n";
    out += "# Auth via env var (no keys in this file). Only the block matching\n";
    out += "# `provider` above is read.\n";
    out += "[generator.anthropic]\n";
    out += "api_key_env = \"ANTHROPIC_API_KEY\"\n";
    out += "\n";
    out += "# [generator.openai]\n";
    out += "# api_key_env = \"OPENAI_API_KEY\"\n";
    out += "#\n";
    out += "# [generator.openrouter]\n";
    out += "# api_key_env = \"OPENROUTER_API_KEY\"\n";
    out += "# app_url = \"https://example.com\"\n";
    out += "# app_title = \"" + quoted_name + "\"\n";
    out += "#\n";
    out += "# [generator.ollama]\n";
    // The same address the provider uses when `base_url` is absent.
    out += "# base_url = \"";
    out += config::kOllamaDefaultBaseUrl;
    out += "\"\n";
    out += "\n";
    // The runner table is named after the language; for example, pyproject.toml alone gives
    // [runner.python].
    out += "[runner.";
    out += language;
    out += "]\n";
    out += "test_dir = \"quarn/quarn-gen/\"\n";
    return out;
}

std::string_view example_spec() {
    return "# Example\n"
           "\n"
           "context: Replace this with a description of what you're specifying.\n"
           "source: src/\n"
           "\n"
           "## Basic Behavior\n"
           "\n"
           "- **MUST** do the most important thing correctly\n"
           "- **MUST NOT** do the thing that would be bad\n"
           "- **SHOULD** handle edge cases gracefully\n"
           "- **MAY** support optional features\n";
}

}  // namespace quarn::cli
