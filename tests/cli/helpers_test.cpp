#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/helpers.hpp"
#include "common/error.hpp"
#include "test_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using quarn::cli::test_util::TempDir;

spec::Clause clause(std::string id, bool pending = false, spec::Severity severity = spec::Severity::Required) {
    spec::Clause c;
    c.id = std::move(id);
    c.pending = pending;
    c.severity = severity;
    return c;
}

// s::a: a1 (fallbacks f1, f2; f1 has its own fallback ff), a2; subsection s::a::b: b1; then s::c: c1.
std::vector<spec::Section> sample_sections() {
    spec::Clause f1 = clause("s::a::otherwise_f1", true, spec::Severity::Recommended);
    f1.otherwise.push_back(clause("s::a::otherwise_ff"));
    spec::Clause a1 = clause("s::a::must_a1");
    a1.otherwise = {f1, clause("s::a::otherwise_f2")};
    spec::Section b{"B", 3, "", {clause("s::a::b::must_b1", true)}, {}};
    spec::Section a{"A", 2, "", {a1, clause("s::a::should_a2", false, spec::Severity::Recommended)}, {b}};
    spec::Section c{"C", 2, "", {clause("s::c::must_c1")}, {}};
    return {a, c};
}

config::Config config_with_runners(std::vector<std::pair<std::string, std::optional<fs::path>>> runners) {
    config::Config c;
    for (auto& [name, dir] : runners) c.runner[name].test_dir = dir;
    return c;
}

TEST(ProjectRoot, IsTheDirectoryPartOfTheConfigPath) {
    const std::pair<fs::path, fs::path> cases[] = {
        {"quarn.toml", ""},  {"", "."},           {"/", "."},
        {"/p/quarn.toml", "/p"}, {"a/b/quarn.toml", "a/b"}, {"./quarn.toml", "."},
    };
    for (const auto& [path, root] : cases) EXPECT_EQ(cli::project_root(path), root) << path;
    // A bare file name keeps joined paths relative; absolute ones replace the root.
    EXPECT_EQ(cli::project_root("quarn.toml") / "quarn/", fs::path("quarn/"));
    EXPECT_EQ(cli::project_root("/p/quarn.toml") / "/abs", fs::path("/abs"));
}

TEST(RunnerChoice, FirstRunnerNameAndDefaultTestDirectory) {
    EXPECT_EQ(cli::first_runner_name(config::Config{}), "rust");
    EXPECT_EQ(cli::default_test_dir(config::Config{}, "/p/quarn.toml"), fs::path("/p/quarn/quarn-gen"));

    const auto one = config_with_runners({{"py", fs::path("tests/gen")}});
    EXPECT_EQ(cli::first_runner_name(one), "py");
    EXPECT_EQ(cli::default_test_dir(one, "/p/quarn.toml"), fs::path("/p/tests/gen"));
    EXPECT_EQ(cli::default_test_dir(one, "quarn.toml"), fs::path("tests/gen"));

    const auto without_dir = config_with_runners({{"py", std::nullopt}});
    EXPECT_EQ(cli::default_test_dir(without_dir, "/p/quarn.toml"), fs::path("/p/quarn/quarn-gen"));

    const auto absolute = config_with_runners({{"py", fs::path("/elsewhere")}});
    EXPECT_EQ(cli::default_test_dir(absolute, "/p/quarn.toml"), fs::path("/elsewhere"));
}

TEST(ClauseIdMatches, LinesPiecesUpWithTheLastParts) {
    struct Case {
        const char* id;
        std::vector<std::string> pieces;
        bool expected;
    };
    const Case cases[] = {
        {"auth::login::must_return_token", {"login", "must_token"}, true},
        {"auth::login::must_return_token", {"token"}, true},
        {"auth::login::must_return_token", {"a", "b", "c", "d"}, false},
        {"auth::login::must_return_token", {"auth", "must"}, false},  // auth lines up with login
        {"auth::login::must_return_token", {"login", "must_refresh"}, false},
        {"Auth::Login::MUST_Return", {"login", "must_return"}, true},  // the identifier is lower-cased
        {"auth::login::must_return", {"LOGIN", "must"}, false},        // the query is not
        {"ÉCOLE::x", {"école", "x"}, true},
        {"auth::login::must_return_token", {"must__token"}, true},  // an empty word occurs anywhere
        {"a::::b", {"", "b"}, true},                                 // empty parts count
        {"a::b", {""}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::clause_id_matches(c.id, c.pieces), c.expected) << c.id;
}

TEST(FindClause, ExactSearchSeesDirectFallbacksOnly) {
    const auto sections = sample_sections();
    ASSERT_NE(cli::find_clause_exact(sections, "s::a::otherwise_f2"), nullptr);
    EXPECT_EQ(cli::find_clause_exact(sections, "s::a::otherwise_f2")->id, "s::a::otherwise_f2");
    EXPECT_NE(cli::find_clause_exact(sections, "s::a::b::must_b1"), nullptr);
    EXPECT_EQ(cli::find_clause_exact(sections, "s::a::otherwise_ff"), nullptr);
    EXPECT_EQ(cli::find_clause_exact(sections, "S::A::MUST_A1"), nullptr);
}

TEST(FindClause, LooseSearchReturnsTheFirstInVisitingOrder) {
    const auto sections = sample_sections();
    const auto find = [&](std::string_view query) -> std::string {
        const spec::Clause* found = cli::find_clause_by_id(sections, query);
        return found ? found->id : "<none>";
    };
    // Visiting order: a1, f1, f2, a2, b1, c1.
    EXPECT_EQ(find("s"), "s::a::must_a1");
    EXPECT_EQ(find("otherwise"), "s::a::otherwise_f1");
    EXPECT_EQ(find("a::should"), "s::a::should_a2");
    EXPECT_EQ(find("1"), "s::a::must_a1");
    EXPECT_EQ(find("b::must"), "s::a::b::must_b1");
    EXPECT_EQ(find("c1"), "s::c::must_c1");
    EXPECT_EQ(find("otherwise_ff"), "<none>");
    EXPECT_EQ(find("nothing"), "<none>");
}

TEST(CountClauses, CountsListEntriesAndTheirPendingFlagsNotFallbacks) {
    const auto sections = sample_sections();
    EXPECT_EQ(cli::count_clauses(sections), 4u);
    EXPECT_EQ(cli::count_pending_clauses(sections), 1u);  // b1; the pending fallback f1 is not counted
    EXPECT_EQ(cli::count_clauses({}), 0u);
}

TEST(CollectClauseSeverities, ClausesAndDirectFallbacksLastOneWins) {
    spec::Spec first;
    first.sections = sample_sections();
    spec::Spec second;
    second.sections = {spec::Section{"C", 2, "", {clause("s::c::must_c1", false, spec::Severity::Optional)}, {}}};
    const auto map = cli::collect_clause_severities({first, second});

    EXPECT_EQ(map.size(), 6u);  // a1, f1, f2, a2, b1, c1; ff is a fallback of a fallback
    EXPECT_EQ(map.at("s::a::must_a1").otherwise_ids,
              (std::vector<std::string>{"s::a::otherwise_f1", "s::a::otherwise_f2"}));
    EXPECT_TRUE(map.at("s::a::otherwise_f1").otherwise_ids.empty());
    EXPECT_EQ(map.at("s::a::otherwise_f1").severity, spec::Severity::Recommended);
    EXPECT_FALSE(map.contains("s::a::otherwise_ff"));
    EXPECT_EQ(map.at("s::c::must_c1").severity, spec::Severity::Optional);
}

TEST(LoadSpecs, JoinsRootsToTheProjectRootAndReportsEveryError) {
    TempDir dir;
    dir.write("specs/ok.quarn.md", "# Ok\n\n## S\n\n- **MUST** work\n");
    dir.write("specs/a.quarn.md", "# A\n\n## S\n\n- **MUST BY** be quick\n");
    dir.write("more/b.quarn.md", "# B\n\n## S\n\n- **PENDING** x\n");
    config::Config config;
    config.specs.roots = {"specs", dir.path() / "more"};
    const fs::path config_path = dir.path() / "quarn.toml";
    try {
        (void)cli::load_specs(config, config_path);
        FAIL() << "loaded";
    } catch (const Error& e) {
        const std::string a = (dir.path() / "specs/a.quarn.md").string();
        const std::string b = (dir.path() / "more/b.quarn.md").string();
        EXPECT_EQ(std::string(e.what()),
                  "spec parse errors:\n"
                  "  " + b + ":5: PENDING must be followed by an obligation keyword (MUST, SHOULD, MAY, etc.)\n"
                  "  " + a + ":5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)");
    }

    fs::remove(dir.path() / "specs/a.quarn.md");
    fs::remove(dir.path() / "more/b.quarn.md");
    const spec::SpecGraph graph = cli::load_specs(config, config_path);
    ASSERT_EQ(graph.specs.size(), 1u);
    EXPECT_EQ(graph.specs[0].source_path, dir.path() / "specs/ok.quarn.md");
}

TEST(LoadConfig, KeepsTheGivenPathAsTyped) {
    TempDir dir;
    dir.write("sub/q.toml", "[project]\nname = \"x\"\n[generator]\n");
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    const config::LoadedConfig loaded = cli::load_config(fs::path("sub/../sub/q.toml"));
    fs::current_path(old);
    EXPECT_EQ(loaded.config_path, fs::path("sub/../sub/q.toml"));
    EXPECT_EQ(loaded.config.project.name, "x");
}

TEST(ReportOptions, QuietAndEachColorChoiceCarriedOver) {
    const std::pair<cli::ColorChoice, run::ColorChoice> cases[] = {
        {cli::ColorChoice::Auto, run::ColorChoice::Auto},
        {cli::ColorChoice::Always, run::ColorChoice::Always},
        {cli::ColorChoice::Never, run::ColorChoice::Never},
    };
    for (const auto& [given, expected] : cases) {
        cli::Cli c;
        c.color = given;
        c.quiet = given == cli::ColorChoice::Never;
        const run::ReportOptions options = cli::report_options(c);
        EXPECT_EQ(options.color, expected);
        EXPECT_EQ(options.quiet, c.quiet);
    }
}

}  // namespace
