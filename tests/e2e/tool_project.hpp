#pragma once

// A small project for the real test tools (jest, pytest, gotestsum, node,
// cargo): quarn runs in it offline, with the tools' caches inside it and
// temporary files in its own directory.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_util.hpp"

namespace quarn::e2e {

struct Outcome {
    std::string status;
    std::string message;
};

class ToolProject {
public:
    // `runner` is the quarn.toml text of the runner table.
    explicit ToolProject(const std::string& runner) {
        configure(runner);
        std::filesystem::create_directories(dir_.path() / "tmp");
        std::filesystem::create_directories(dir_.path() / "cache");
    }

    // Rewrites quarn.toml with another runner table.
    void configure(const std::string& runner) const {
        (void)dir_.write("quarn.toml",
                         "[project]\nname = \"shop\"\n\n[specs]\nroots = [\"specs/\"]\n\n[generator]\n\n" + runner);
    }

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
    void write(const std::string& relative, const std::string& text) const { (void)dir_.write(relative, text); }

    [[nodiscard]] RunResult run(const std::vector<std::string>& args) const { return run_in("", args); }

    // Runs quarn from `relative`, a directory inside the project.
    [[nodiscard]] RunResult run_in(const std::string& relative, const std::vector<std::string>& args) const {
        RunOptions options;
        options.cwd = root() / relative;
        const std::string cache = (root() / "cache").string();
        options.env = {
            {"PATH", "/usr/bin:/bin"},
            {"TMPDIR", (root() / "tmp").string()},
            {"HOME", cache},
            {"NODE_OPTIONS", std::nullopt},
            {"PYTEST_ADDOPTS", std::nullopt},
            {"PYTHONDONTWRITEBYTECODE", "1"},
            {"CI", "true"},
            // npm, go and cargo stay off the network and out of the user's caches.
            {"npm_config_offline", "true"},
            {"npm_config_cache", cache + "/npm"},
            {"GOPROXY", "off"},
            {"GOFLAGS", "-mod=mod"},
            {"GOCACHE", cache + "/go-build"},
            {"GOPATH", cache + "/go"},
            {"GOTOOLCHAIN", "local"},
            {"CARGO_TARGET_DIR", (std::filesystem::temp_directory_path() / "quarn-e2e-cargo-target").string()},
            {"RUST_BACKTRACE", "0"},
        };
        return run_quarn(args, options);
    }

    // Clause id -> status and message, from `quarn run --json`.
    [[nodiscard]] std::map<std::string, Outcome> outcomes(const RunResult& r) const {
        std::map<std::string, Outcome> out;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        for (const auto& spec : doc.at("specs")) {
            for (const auto& result : spec.at("results")) {
                const auto& message = result.at("message");
                out[result.at("clause_id").get<std::string>()] =
                    Outcome{result.at("status").get<std::string>(),
                            message.is_null() ? "" : message.get<std::string>()};
            }
        }
        return out;
    }

    [[nodiscard]] bool tmp_is_empty() const { return std::filesystem::is_empty(root() / "tmp"); }

private:
    TempDir dir_;
};

// The shop's spec most tool tests run against: a cart and a checkout, two
// MUSTs and a SHOULD.
inline const char* const kCartSpec = "# Shop\n\n## Cart\n\n- **MUST** add items\n- **SHOULD** remember the cart\n\n"
                                     "## Checkout\n\n- **MUST** take payment\n";

// A go module example.com/shop with shop.Total, for gotestsum's tests.
inline void write_go_module(const ToolProject& p) {
    p.write("go.mod", "module example.com/shop\n\ngo 1.19\n");
    p.write("shop.go", "package shop\n\nfunc Total(prices []int) int {\n\tt := 0\n\tfor _, p := range prices {\n"
                       "\t\tt += p\n\t}\n\treturn t\n}\n");
}

// A cargo package `name` whose library has `total`, for cargo's tests; `p`
// is a ToolProject or a wrapper with its write().
template <class Project>
void write_cargo_package(const Project& p, const std::string& name) {
    p.write("Cargo.toml",
            "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n");
    p.write("src/lib.rs", "pub fn total(p: &[i32]) -> i32 { p.iter().sum() }\n");
}

inline void expect_outcome(const std::map<std::string, Outcome>& outcomes, const std::string& id,
                           const std::string& status) {
    const auto it = outcomes.find(id);
    ASSERT_NE(it, outcomes.end()) << id << " has no result";
    EXPECT_EQ(it->second.status, status) << id << ": " << it->second.message;
}

// Clause id -> status ("passed", "failed", "errored", "skipped", "pending").
using Verdicts = std::map<std::string, std::string>;

// Each clause named has its status; `err` (the run's stderr) is shown when not.
inline void expect_verdicts(const std::map<std::string, Outcome>& outcomes, const std::string& err,
                            const Verdicts& expected) {
    for (const auto& [id, status] : expected) {
        const auto it = outcomes.find(id);
        ASSERT_NE(it, outcomes.end()) << id << " is not in the report\n" << err;
        EXPECT_EQ(it->second.status, status) << id << ": " << it->second.message << "\n" << err;
    }
}

inline std::string message_of(const std::map<std::string, Outcome>& outcomes, const std::string& id) {
    const auto it = outcomes.find(id);
    return it == outcomes.end() ? std::string("(no result)") : it->second.message;
}

}  // namespace quarn::e2e
