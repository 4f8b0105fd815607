// The extraction prompt, the first message and the assignment JSON, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "gen/extract_assignment.hpp"
#include "gen/extract_prompt.hpp"
#include "spec/grammar.hpp"

namespace quarn::gen {
namespace {

// Sets only the fields these tests show the prompt depends on: the id, the specs root and the
// dry-run flag.
ExtractAssignment assignment_with(std::string specs_root, bool dry_run) {
    ExtractAssignment assignment;
    assignment.id = "extract_0";
    assignment.specs_root = std::move(specs_root);
    assignment.dry_run = dry_run;
    return assignment;
}

TEST(ExtractionPrompt, LengthIsTheFixedPiecesPlusTheRootAndTheGrammar) {
    const std::size_t grammar = spec::grammar_document().size();
    // The grammar's length is pinned so that any edit to the grammar fails here first, before the
    // prompt-length arithmetic below.
    ASSERT_EQ(grammar, 9335u);
    for (const std::string root : {"", "quarn/", "/work/app/quarn/"}) {
        // The prompt is a fixed text plus the root once plus the grammar; dry run adds 124 bytes
        // (2190 − 2066) for its note.
        EXPECT_EQ(build_extraction_prompt(assignment_with(root, false)).size(), 2066 + grammar + root.size()) << root;
        EXPECT_EQ(build_extraction_prompt(assignment_with(root, true)).size(), 2190 + grammar + root.size()) << root;
    }
    // With an empty root: 2066 + 9335 = 11401, and 2190 + 9335 = 11525.
    EXPECT_EQ(build_extraction_prompt(assignment_with("", false)).size(), 11401u);
    EXPECT_EQ(build_extraction_prompt(assignment_with("", true)).size(), 11525u);
}

TEST(ExtractionPrompt, OutputPathsGrammarAndEnd) {
    const std::string prompt = build_extraction_prompt(assignment_with("/work/app/quarn/", false));
    EXPECT_TRUE(prompt.starts_with(
        "You are a spec-extraction agent for the quarn behavioral test framework.\n\nYour job: read source code"));
    EXPECT_EQ(prompt.find("DRY RUN"), std::string::npos);
    // The specs root appears in backticks immediately before the grammar section heading.
    EXPECT_NE(prompt.find("specs_root for this run is `/work/app/quarn/`.\n\n## Grammar reference\n\n"
                          "The `.quarn.md` format is a strict superset of markdown."),
              std::string::npos);
    EXPECT_NE(prompt.find("an example \xE2\x80\x94 consult it while drafting.\n\n```\n# Quarn Spec Grammar\n"),
              std::string::npos);
    const std::string grammar(spec::grammar_document());
    // The grammar is embedded inside a code fence, and nothing follows the closing fence.
    EXPECT_TRUE(prompt.ends_with(grammar + "\n```\n"));
    // The style list keeps its unindented "* " lines.
    EXPECT_NE(prompt.find("enforces:\n* **MUST** / **MUST NOT** for invariants"), std::string::npos);
}

TEST(ExtractionPrompt, DryRunNoteStandsBetweenOutputPathsAndGrammar) {
    const std::string prompt = build_extraction_prompt(assignment_with("specs", true));
    // The dry-run note sits between the output-path sentence and the grammar heading, separated
    // from each by a blank line.
    EXPECT_NE(prompt.find("specs_root for this run is `specs`.\n\nDRY RUN is active: write_spec will print the "
                          "spec to stdout and NOT touch disk. You should still call validate_spec first.\n\n"
                          "## Grammar reference\n"),
              std::string::npos);
}

TEST(ExtractionPrompt, FirstMessage) {
    // The assignment id is inserted verbatim into a fixed sentence.
    EXPECT_EQ(extraction_first_message("extract_3"),
              "Begin extraction assignment extract_3. Call `get_assignment` first to see your work, then proceed.");
}

TEST(ExtractAssignmentJson, CompactWithKeysInFieldOrder) {
    ExtractAssignment assignment;
    assignment.id = "extract_1";
    assignment.project_root = ".";
    assignment.config_path = "quarn.toml";
    assignment.specs_root = "quarn/";
    assignment.dry_run = true;
    assignment.groups = {{"Data Store", "data-store.quarn.md", {"src/data-store/mod.rs"}},
                         {"Caf\xC3\xA9 \"Q\"", "caf\xC3\xA9.quarn.md", {"a.py", "b.py"}}};
    // The output has no whitespace and keys follow the field order. Quotes inside strings are
    // escaped, while non-ASCII bytes pass through unescaped.
    EXPECT_EQ(
        to_json(assignment),
        R"({"id":"extract_1","project_root":".","config_path":"quarn.toml","specs_root":"quarn/",)"
        R"("dry_run":true,"force":false,"groups":[)"
        R"({"title":"Data Store","target_spec_path":"data-store.quarn.md","source_files":["src/data-store/mod.rs"]},)"
        "{\"title\":\"Caf\xC3\xA9 \\\"Q\\\"\",\"target_spec_path\":\"caf\xC3\xA9.quarn.md\","
        R"("source_files":["a.py","b.py"]}]})");
    assignment.groups.clear();
    assignment.force = true;
    // An empty group list still writes "groups":[], and force is always emitted.
    EXPECT_EQ(to_json(assignment), R"({"id":"extract_1","project_root":".","config_path":"quarn.toml",)"
                                   R"("specs_root":"quarn/","dry_run":true,"force":true,"groups":[]})");
}

}  // namespace
}  // namespace quarn::gen
