#include "spec/graph.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "spec/path_order.hpp"
#include "spec_dump.hpp"
#include "support/temp_dir.hpp"

namespace quarn::spec {
namespace {

namespace fs = std::filesystem;
using quarn::test_support::TempDir;

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string spec_text(std::string_view title, std::string_view requires_line = "") {
    std::string text = "# " + std::string(title) + "\n";
    if (!requires_line.empty()) text += "requires: " + std::string(requires_line) + "\n";
    text += "\n## S\n\n- **MUST** hold\n";
    return text;
}

Spec spec_at(std::string path, std::vector<std::string> requires_paths = {}) {
    Spec s;
    s.name = path;
    s.source_path = std::move(path);
    for (auto& r : requires_paths) s.metadata.requires_.push_back(SpecRef{r, r, std::nullopt});
    return s;
}

template <class T>
std::vector<std::string> messages(const SpecResult<T>& r) {
    std::vector<std::string> out;
    if (r.has_value()) return out;
    for (const auto& e : r.error()) out.push_back(e.to_string());
    return out;
}

std::vector<std::string> relative_paths(const SpecGraph& g, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& s : g.specs) out.push_back(s.source_path.lexically_relative(base).string());
    return out;
}

// Runs the body with the working directory set to `dir`, so roots can be
// written relative ("quarn", "./quarn") as the commands write them.
using InDirectory = quarn::test_support::ScopedCwd;

TEST(PathOrder, ComparesComponentByComponent) {
    const auto less = [](std::string_view a, std::string_view b) {
        return compare_components(path_components(a), path_components(b)) < 0;
    };
    EXPECT_TRUE(less("a/b.quarn.md", "a.b/c.quarn.md"));  // "a" is a prefix of "a.b" as a component
    EXPECT_TRUE(less("/x", "./a"));
    EXPECT_TRUE(less("./z", "../a"));
    EXPECT_TRUE(less("../z", "a"));
    EXPECT_TRUE(less("a", "a/b"));
    EXPECT_TRUE(less("B", "a"));
    EXPECT_EQ(compare_components(path_components("a//b/./c/"), path_components("a/b/c")), 0);
    EXPECT_NE(compare_components(path_components("./a"), path_components("a")), 0);
    EXPECT_EQ(normalize_lexically("./quarn/api/../users.quarn.md"), "quarn/users.quarn.md");
    EXPECT_EQ(normalize_lexically("../../x.quarn.md"), "../../x.quarn.md");
    EXPECT_EQ(normalize_lexically("a/../../x"), "../x");
    EXPECT_EQ(normalize_lexically("/../x"), "/../x");
}

// Comparing paths as text, components read one at a time, gives the order of
// their component lists for every pair of a set of awkward spellings.
TEST(PathOrder, TextComparisonAgreesWithComponentLists) {
    const std::vector<std::string_view> paths = {
        "",     "/",   "//",  ".",    "./",   "..",    "../",    "./.",   "./..",     "/.",     "/..", "/./a",
        "a",    "a/",  "a//", "./a",  "a/.",  "a/./b", "a/../b", "a.b/c", "a/b",      "a/bc",   "B",   "../../x",
        "/x/y", "/x/", "x/.", ".//a", "a/b/", "./.a",  "..a",    "...",   "a.b/c.md", "a/b.md",
    };
    const auto sign = [](int n) { return n < 0 ? -1 : n > 0 ? 1 : 0; };
    for (const std::string_view a : paths) {
        for (const std::string_view b : paths) {
            EXPECT_EQ(sign(compare_path_text(a, b)), sign(compare_components(path_components(a), path_components(b))))
                << "'" << a << "' against '" << b << "'";
        }
    }
}

TEST(FromRoots, MissingOrEmptyRootsGiveAnEmptyGraph) {
    TempDir dir;
    write(dir.path() / "not_a_dir.quarn.md", spec_text("A"));
    fs::create_directory(dir.path() / "empty");
    for (const auto& roots : std::vector<std::vector<fs::path>>{
             {}, {dir.path() / "missing"}, {dir.path() / "empty"}, {dir.path() / "not_a_dir.quarn.md"}}) {
        const auto g = SpecGraph::from_roots(roots);
        ASSERT_TRUE(g.has_value());
        EXPECT_TRUE(g->specs.empty());
        EXPECT_TRUE(g->edges.empty());
    }
}

TEST(FromRoots, LoadsEachFileOnceInPathOrder) {
    TempDir dir;
    const fs::path r = dir.path();
    for (const char* p : {"specs/a.b/c.quarn.md", "specs/a/b.quarn.md", "specs/api/z.quarn.md", "specs/.quarn.md",
                          "specs/api/notes.md", "specs/B.quarn.md"}) {
        write(r / p, spec_text(p));
    }
    // Told of the files, as loaded, once and before the load.
    std::vector<std::string> listed;
    int told = 0;
    const auto g = SpecGraph::from_roots({r / "specs" / "api", r / "specs"}, [&](std::span<const std::string> paths) {
        ++told;
        listed.assign(paths.begin(), paths.end());
    });
    ASSERT_TRUE(g.has_value()) << ::testing::PrintToString(messages(g));
    EXPECT_EQ(relative_paths(*g, r),
              (std::vector<std::string>{"specs/.quarn.md", "specs/B.quarn.md", "specs/a/b.quarn.md",
                                        "specs/a.b/c.quarn.md", "specs/api/z.quarn.md"}));
    EXPECT_EQ(told, 1);
    std::vector<std::string> loaded;
    for (const Spec& spec : g->specs) loaded.push_back(spec.source_path.string());
    EXPECT_EQ(listed, loaded);
}

// `count` specs under `root`, a third of them in "sub", some requiring
// "sub/s0.quarn.md".
void write_spec_tree(const fs::path& root, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "s" + std::to_string(i);
        write(root / (i % 3 == 0 ? "sub" : "") / (name + ".quarn.md"),
              spec_text(name, i % 4 == 1 && i % 3 != 0 ? "sub/s0.quarn.md" : ""));
    }
}

// A spec file that does not parse for each of `names`, a spec requiring
// one that is not there, and two that require each other.
void write_broken_specs(const fs::path& root, const std::vector<std::string>& names) {
    for (const std::string& name : names) write(root / (name + ".quarn.md"), "# Bad\n\n## S\n\n- **MUST BY** soon\n");
    write(root / "d.quarn.md", spec_text("d", "missing.quarn.md"));
    write(root / "e.quarn.md", spec_text("e", "f.quarn.md"));
    write(root / "f.quarn.md", spec_text("f", "e.quarn.md"));
}

// Visiting the specs on one thread or several hands each spec over once,
// numbered as in the graph of from_roots and equal to its spec, whatever the
// order the threads finish in; errors are from_roots' errors, in its order.
TEST(VisitRoots, HandsOverEachSpecOnceAsFromRootsLoadsItAndGivesItsErrors) {
    TempDir dir;
    const fs::path r = dir.path();
    write_spec_tree(r, 30);
    const auto plain = SpecGraph::from_roots({r});
    ASSERT_TRUE(plain.has_value()) << ::testing::PrintToString(messages(plain));
    for (const std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::string>> heard;
        const auto visited = SpecGraph::visit_roots({r}, workers, [&](std::size_t k, const Spec& spec) {
            const std::lock_guard lock(mutex);
            heard.emplace_back(k, testing::dump(SpecResult<Spec>(spec)) + spec.source_path.native());
        });
        ASSERT_TRUE(visited.has_value());
        EXPECT_EQ(*visited, plain->specs.size());
        std::sort(heard.begin(), heard.end());
        ASSERT_EQ(heard.size(), plain->specs.size());
        for (std::size_t k = 0; k < heard.size(); ++k) {
            EXPECT_EQ(heard[k].first, k);
            EXPECT_EQ(heard[k].second,
                      testing::dump(SpecResult<Spec>(plain->specs[k])) + plain->specs[k].source_path.native())
                << k;
        }
    }
    // A broken file, a reference to no spec and a cycle: the same errors in
    // the same order; the specs that parse are still handed over.
    write_broken_specs(r, {"bad"});
    const auto broken = SpecGraph::from_roots({r});
    ASSERT_FALSE(broken.has_value());
    EXPECT_GE(messages(broken).size(), 3u);
    for (const std::size_t workers : {1u, 4u}) {
        std::atomic<std::size_t> handed{0};
        const auto visited = SpecGraph::visit_roots({r}, workers, [&](std::size_t, const Spec&) { ++handed; });
        ASSERT_FALSE(visited.has_value());
        EXPECT_EQ(messages(visited), messages(broken));
        EXPECT_EQ(handed.load(), plain->specs.size() + 3);
    }
}

// Parsed on several threads, the graph is the one parsed on one: the same
// specs in the same order and the same edges; a project with errors gives
// the same errors in the same order.
TEST(FromRoots, ParsedOnSeveralThreadsGivesTheGraphOfOne) {
    TempDir dir;
    const fs::path r = dir.path();
    write_spec_tree(r, 60);
    const auto dump_graph = [](const SpecResult<SpecGraph>& g) {
        std::string out;
        for (const Spec& spec : g->specs)
            out += testing::dump(SpecResult<Spec>(spec)) + spec.source_path.native() + "\n";
        for (const auto& [from, to] : g->edges) out += std::to_string(from) + "->" + std::to_string(to) + "\n";
        return out;
    };
    const auto one = SpecGraph::from_roots({r});
    ASSERT_TRUE(one.has_value()) << ::testing::PrintToString(messages(one));
    ASSERT_FALSE(one->edges.empty());
    for (const std::size_t workers : {2u, 4u, 16u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const auto several = SpecGraph::from_roots({r}, {}, workers);
        ASSERT_TRUE(several.has_value()) << ::testing::PrintToString(messages(several));
        EXPECT_EQ(dump_graph(several), dump_graph(one));
    }
    // Broken files spread among the others, a reference to no spec and a
    // cycle.
    std::vector<std::string> bad;
    for (int i = 0; i < 60; i += 7) bad.push_back("bad" + std::to_string(i));
    write_broken_specs(r, bad);
    const auto broken = SpecGraph::from_roots({r});
    ASSERT_FALSE(broken.has_value());
    EXPECT_GE(messages(broken).size(), 11u);
    for (const std::size_t workers : {2u, 4u, 16u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        EXPECT_EQ(messages(SpecGraph::from_roots({r}, {}, workers)), messages(broken));
    }
}

TEST(FromRoots, LinkCyclesAndFifosNeitherLoopNorHang) {
    TempDir dir;
    const fs::path r = dir.path() / "quarn";
    write(r / "a.quarn.md", spec_text("A"));
    write(r / "sub" / "b.quarn.md", spec_text("B"));
    fs::create_directory_symlink(r, r / "sub" / "again");  // link back to an ancestor
    ASSERT_EQ(::mkfifo((r / "pipe.quarn.md").c_str(), 0600), 0);
    fs::create_symlink(r / "gone", r / "broken.quarn.md");
    const auto g = SpecGraph::from_roots({r});
    EXPECT_THAT(messages(g),
                ::testing::ElementsAre(::testing::StartsWith((r / "broken.quarn.md").string() +
                                                             ":0: failed to read file: No such file"),
                                       (r / "pipe.quarn.md").string() + ":0: failed to read file: not a regular file"));
    fs::remove(r / "pipe.quarn.md");
    fs::remove(r / "broken.quarn.md");
    const auto ok = SpecGraph::from_roots({r});
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(relative_paths(*ok, r), (std::vector<std::string>{"a.quarn.md", "sub/b.quarn.md"}));
}

TEST(FromRoots, ResolvesRelativeReferencesUnderEveryRootSpelling) {
    TempDir dir;
    write(dir.path() / "quarn" / "users.quarn.md", spec_text("Users"));
    write(dir.path() / "quarn" / "api" / "users.quarn.md", spec_text("Api users"));
    write(dir.path() / "quarn" / "api" / "login.quarn.md",
          spec_text("Login", "[users](../users.quarn.md), ./users.quarn.md , [again](../users.quarn.md#anchor)"));
    InDirectory cwd(dir.path());
    // "./quarn" is what a root reads like when quarn.toml was named as
    // "./quarn.toml" (project root "."); the references must still resolve.
    for (const char* root : {"quarn", "./quarn", "quarn/", "./quarn/../quarn"}) {
        SCOPED_TRACE(root);
        const auto g = SpecGraph::from_roots({root});
        ASSERT_TRUE(g.has_value()) << ::testing::PrintToString(messages(g));
        ASSERT_EQ(g->specs.size(), 3u);
        EXPECT_EQ(g->specs[0].name, "Login");  // quarn/api/login sorts first
        EXPECT_EQ(g->specs[1].name, "Api users");
        EXPECT_EQ(g->specs[2].name, "Users");
        // Source paths stay as collected.
        EXPECT_EQ(g->specs[2].source_path, fs::path(root) / "users.quarn.md");
        EXPECT_EQ(g->edges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {0, 1}, {0, 2}}));
    }
}

TEST(ResolveRequires, ReportsUnresolvedReferencesThenCycles) {
    struct Case {
        std::vector<Spec> specs;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {{spec_at("quarn/a.quarn.md", {"missing.quarn.md"})},
         {"quarn/a.quarn.md:0: unresolved cross-reference: 'missing.quarn.md' (resolved to "
          "'quarn/missing.quarn.md')"}},
        {{spec_at("a.quarn.md", {"../../x.quarn.md"})},
         {"a.quarn.md:0: unresolved cross-reference: '../../x.quarn.md' (resolved to '../../x.quarn.md')"}},
        {{spec_at("quarn/a.quarn.md", {"a.quarn.md"})},
         {"quarn/a.quarn.md:0: circular dependency detected: quarn/a.quarn.md"}},
        {{spec_at("quarn/a.quarn.md", {"b.quarn.md"}), spec_at("quarn/b.quarn.md", {"a.quarn.md"})},
         {"quarn/b.quarn.md:0: circular dependency detected: quarn/a.quarn.md -> quarn/b.quarn.md"}},
        // a -> b -> c -> b, and a missing reference: unresolved first.
        {{spec_at("a", {"b"}), spec_at("b", {"c"}), spec_at("c", {"b", "nope"})},
         {"c:0: unresolved cross-reference: 'nope' (resolved to 'nope')", "c:0: circular dependency detected: b -> c"}},
        // The second lookup: the reference as written, from the project root.
        {{spec_at("quarn/api/a.quarn.md", {"quarn/b.quarn.md"}), spec_at("quarn/b.quarn.md")}, {}},
        {{spec_at("./quarn/a.quarn.md", {"b.quarn.md"}), spec_at("./quarn/b.quarn.md", {"./a.quarn.md"})},
         {"./quarn/b.quarn.md:0: circular dependency detected: ./quarn/a.quarn.md -> ./quarn/b.quarn.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.specs.front().source_path);
        EXPECT_EQ(messages(resolve_requires(c.specs)), c.errors);
    }
}

TEST(ResolveRequires, KeepsDuplicateEdgesInOrderAndHandlesLongChains) {
    auto g = resolve_requires({spec_at("a", {"b", "b"}), spec_at("b")});
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->edges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 1}}));

    // A chain of 20,000 references, closed into a cycle at the end: no
    // recursion deep enough to exhaust the stack.
    std::vector<Spec> chain;
    const std::size_t n = 20000;
    for (std::size_t i = 0; i < n; ++i)
        chain.push_back(spec_at("s" + std::to_string(i), {"s" + std::to_string((i + 1) % n)}));
    const auto errors = messages(resolve_requires(std::move(chain)));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("s19999:0: circular dependency detected: s0 -> s1 -> "));
}

TEST(FromRoots, ParseErrorsComeBeforeReferenceErrors) {
    TempDir dir;
    const fs::path r = dir.path();
    write(r / "a.quarn.md", spec_text("A", "b.quarn.md"));
    write(r / "b.quarn.md", "# B\n\n## S\n\n- **MUST BY** soon\n");
    const auto g = SpecGraph::from_roots({r});
    EXPECT_EQ(messages(g),
              (std::vector<std::string>{
                  (r / "b.quarn.md").string() + ":5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)",
                  (r / "a.quarn.md").string() + ":0: unresolved cross-reference: 'b.quarn.md' (resolved to '" +
                      (r / "b.quarn.md").string() + "')"}));
}

}  // namespace
}  // namespace quarn::spec
