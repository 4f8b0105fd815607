/*
 * Checks how a generate assignment is written as JSON, how a clause's content hash is found in it,
 * and which prompt and first message an agent gets from it. `sample()` builds the shared fixture:
 * one group holding a MUST BY clause that has a condition, a temporal part, a hint and one
 * OTHERWISE fallback, plus a plain MUST clause with nulls and empty lists. Each test copies the
 * fixture, changes a field such as the source paths or the target language, and compares exact
 * strings.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "gen/assignment.hpp"
#include "gen/generation_prompt.hpp"

namespace quarn::gen {
namespace {

GenerateAssignment sample() {
    // The fallback has no condition, temporal part, hints or fallbacks of its own, so the nested
    // JSON must show null and [] one level down as well.
    AssignmentClause fallback{"s::a::otherwise_retry", "OTHERWISE", "retry", std::nullopt, std::nullopt,
                              "00000000000000bb",      {},          {}};
    AssignmentClause clause{
        "s::a::must_x",     "MUST BY",    "answer",  std::string("a user asks"), std::string("MUST BY 200ms"),
        "00000000000000aa", {"assert x"}, {fallback}};
    AssignmentClause plain{"s::a::must_y", "MUST", "y", std::nullopt, std::nullopt, "00000000000000cc", {}, {}};
    // Section path, its clauses, then the conditions gathered for the group.
    ClauseGroup group{"S > A", {clause, plain}, {"a user asks"}};
    // Fields run id, project root, config path, test dir, target language, source paths, groups,
    // which is the key order the JSON below expects.
    return GenerateAssignment{"agent_0", "/p", "/p/quarn.toml", "/p/quarn/quarn-gen", "rust", {"src/lib.rs"}, {group}};
}

TEST(AssignmentJson, KeepsFieldOrderAndWritesNullsAndEmptyLists) {
    // The expected keys are not in alphabetical order ("id" comes before "config_path"), so
    // `to_json` must keep insertion order; nulls and empty arrays are written rather than left
    // out.
    EXPECT_EQ(
        to_json(sample()).dump(),
        R"({"id":"agent_0","project_root":"/p","config_path":"/p/quarn.toml","test_dir":"/p/quarn/quarn-gen",)"
        R"("target_language":"rust","source_paths":["src/lib.rs"],"groups":[{"section_path":"S > A","clauses":[)"
        R"({"id":"s::a::must_x","keyword":"MUST BY","text":"answer","condition":"a user asks","temporal":"MUST BY 200ms",)"
        R"("content_hash":"00000000000000aa","hints":["assert x"],"otherwise":[{"id":"s::a::otherwise_retry",)"
        R"("keyword":"OTHERWISE","text":"retry","condition":null,"temporal":null,"content_hash":"00000000000000bb",)"
        R"("hints":[],"otherwise":[]}]},{"id":"s::a::must_y","keyword":"MUST","text":"y","condition":null,)"
        R"("temporal":null,"content_hash":"00000000000000cc","hints":[],"otherwise":[]}],"conditions":["a user asks"]}]})");
}

// must_y is found at the top level and otherwise_retry inside must_x's fallback list; an unknown
// id gives an empty string, and `clause_count` counts only the 2 top-level clauses, not the
// fallback.
TEST(AssignmentJson, ClauseHashLooksOneFallbackLevelDeep) {
    const GenerateAssignment a = sample();
    EXPECT_EQ(clause_hash_of(a, "s::a::must_y"), "00000000000000cc");
    EXPECT_EQ(clause_hash_of(a, "s::a::otherwise_retry"), "00000000000000bb");
    EXPECT_EQ(clause_hash_of(a, "s::a::elsewhere"), "");
    EXPECT_EQ(a.clause_count(), 2u);
}

// With source paths set, the prompt asks the agent to read each one with `read_source`, listed in
// the given order.
TEST(GenerationPrompt, SourcesModeListsPathsInOrderAndEndsWithTheHint) {
    GenerateAssignment a = sample();
    a.source_paths = {"src/a.rs", "src/b.rs"};
    const std::string prompt = build_generation_prompt(a);
    EXPECT_TRUE(prompt.starts_with(
        "You are a test generation agent for the quarn behavioral test framework.\n\n"
        "Before generating tests, read the source files for the code under test with `read_source`:\n"
        "  - src/a.rs\n  - src/b.rs\n\nIf a source file doesn't exist yet, that's OK \xE2\x80\x94 write tests"));
    EXPECT_NE(prompt.find(
                  "(TDD mode). Assume reasonable function signatures based on the clause text.\n\nYour tools:\n"),
              std::string::npos);
    EXPECT_TRUE(prompt.ends_with("after the subsection in the clause id.\n\nTarget language: rust. Use #[test] "
                                 "attribute and assert! macros.\n"));
    // "answer" is must_x's text: clause text stays out of the prompt and is reached only through
    // the tools.
    EXPECT_EQ(prompt.find("answer"), std::string::npos) << "no clause text in the prompt";
}

TEST(GenerationPrompt, TddModeAndLanguageHints) {
    GenerateAssignment a = sample();
    // No source paths switches the prompt to the TDD-mode paragraph.
    a.source_paths.clear();
    struct Case {
        const char* language;
        const char* tail;
    };
    // ts and javascript share the Jest hint, while kotlin, having no hint of its own, gets the
    // generic conventions line.
    const Case cases[] = {
        {"python", "Target language: python. Use def test_... with assert statements.\n"},
        {"go", "Target language: go. Use func Test...(t *testing.T) with t.Error/t.Fatal.\n"},
        {"ts", "Target language: ts. Use test() or it() with expect() assertions (Jest style).\n"},
        {"javascript", "Target language: javascript. Use test() or it() with expect() assertions (Jest style).\n"},
        {"kotlin", "Target language: kotlin. Use the language's standard test conventions.\n"},
    };
    for (const auto& c : cases) {
        a.target_language = c.language;
        const std::string prompt = build_generation_prompt(a);
        EXPECT_TRUE(prompt.ends_with(c.tail)) << c.language;
        EXPECT_NE(prompt.find("\n\nYou are in TDD mode. The source code may not exist yet. Write tests against the "
                              "expected interface described in the spec clauses. Assume reasonable function "
                              "signatures based on the clause text.\n\nYour tools:\n"),
                  std::string::npos);
    }
    // The first message names the assignment id and points the agent at `get_assignment`.
    EXPECT_EQ(generation_first_message("agent_0"),
              "Begin assignment agent_0. Call `get_assignment` first to see your work, then proceed.");
}

}  // namespace
}  // namespace quarn::gen
