#pragma once

// A small calculator project in one of several languages, for the tests of
// what `generate` writes: its spec, its sources and the runner that runs it.

#include <filesystem>
#include <string>

#include "e2e/e2e_util.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::e2e {

inline const std::string kCalcAdd = "calc::adding::must_add_two_numbers";
inline const std::string kCalcZero = "calc::adding::must_treat_zero_as_neutral";

// The language of that name among `languages(root)`, with its files under `root`.
template <class Languages>
auto calc_language_named(Languages languages, const std::filesystem::path& root, const std::string& name) {
    for (auto& l : languages(root)) {
        if (l.name == name) return l;
    }
    return typename decltype(languages(root))::value_type{};
}

// The calculator project in `dir` for `lang` (its `name`, `runner_table`,
// `files` and `env`), talking to `server`, and how to run quarn in it. A
// javascript or typescript project gets the jest tree's modules.
template <class Language>
RunOptions write_calc_project(const TempDir& dir, const Language& lang, const quarn::testing::FakeModelServer& server) {
    dir.write("quarn.toml",
              "[project]\nname = \"calc\"\n\n[specs]\nroots = [\"quarn/\"]\n\n[generator]\nmodel = \"fake-model\"\n\n"
              "[generator.anthropic]\napi_key_env = \"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" +
                  server.base_url() + "\"\n\n" + lang.runner_table);
    dir.write("quarn/calc.quarn.md",
              "# Calc\n\n## Adding\n\n- **MUST** add two numbers\n- **MUST** treat zero as neutral\n");
    for (const auto& [path, text] : lang.files) dir.write(path, text);
    if (lang.name == "typescript" || lang.name == "javascript") {
        std::filesystem::create_directory_symlink(kJestDir / "node_modules", dir.path() / "node_modules");
    }
    std::filesystem::create_directories(dir.path() / "tmp");
    RunOptions options;
    options.cwd = dir.path();
    options.env = lang.env;
    options.env.emplace_back("QUARN_E2E_MODEL_KEY", "sk-e2e");
    options.env.emplace_back("TMPDIR", (dir.path() / "tmp").string());
    return options;
}

}  // namespace quarn::e2e
