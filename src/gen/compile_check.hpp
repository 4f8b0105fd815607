#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/expected.hpp"

// Compile checks of generated test files with the target language's own
// checker, run as a child process.
namespace quarn::gen {

// A checker running longer than this is killed with its process group.
inline constexpr std::chrono::seconds kCompileCheckTimeout{120};

// Runs the checker of `language` on `file`: nothing when it passed, else the
// error text (the checker's trimmed standard error, or its standard output
// when that is blank; "failed to run compile check: {}" when it cannot start;
// "unsupported language for compile check: {}"). TypeScript goes through
// `npx --no-install tsc`, so nothing is ever downloaded; rustc writes into a
// private temporary directory removed afterwards.
[[nodiscard]] common::Expected<void, std::string> compile_check(
    const std::filesystem::path& file, std::string_view language,
    std::chrono::milliseconds timeout = kCompileCheckTimeout);

// The CheckCompilesResult {"results":[...]} for the identifiers in order,
// each "ok", "error" or "missing". An identifier that would lead outside the
// test directory gets an "error" entry naming it and is never checked.
[[nodiscard]] nlohmann::ordered_json run_check_compiles(std::string_view test_dir, std::string_view language,
                                                        const std::vector<std::string>& clause_ids);

}  // namespace quarn::gen
