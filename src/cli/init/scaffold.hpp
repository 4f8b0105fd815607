#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What `quarn init` writes, as pure functions so the texts can be checked
// without touching a working directory.
namespace quarn::cli {

// The runner language guessed from marker files in `dir`: the first of
// Cargo.toml, package.json, pyproject.toml, setup.py, go.mod that exists
// (links followed), else "rust".
[[nodiscard]] std::string detect_language(const std::filesystem::path& dir);

// The last component of `cwd` as text (invalid UTF-8 replaced by U+FFFD), or
// "myproject" when there is no working directory or it is the root.
[[nodiscard]] std::string project_name(const std::optional<std::filesystem::path>& cwd);

// The quarn.toml template filled with the project name and the language.
[[nodiscard]] std::string render_config_template(std::string_view name, std::string_view language);

// The example spec written to quarn/example.quarn.md.
[[nodiscard]] std::string_view example_spec();

}  // namespace quarn::cli
