/*
 * Assembles an extraction agent's system prompt by concatenating fixed text pieces around two
 * assignment fields. The specs root is spliced into the output-paths sentence that kHead leaves
 * open. The dry-run paragraph goes in only for dry runs. The spec grammar document is wrapped in a
 * fenced code block at the end. A second function builds the short first user message that names
 * the assignment.
 */
#include "gen/extract_prompt.hpp"

#include "spec/grammar.hpp"

namespace quarn::gen {

namespace {

// kHead ends mid-sentence inside an opening backtick, so the specs root and then kAfterRoot must
// follow it directly to close the code span and the paragraph.
constexpr std::string_view kHead =
    "You are a spec-extraction agent for the quarn behavioral test framework.\n"
    "\n"
    "Your job: read source code and produce one or more draft `.quarn.md` specs that describe the "
    "behaviors the code implements, so a human can refine them into the project's source-of-truth "
    "requirements.\n"
    "\n"
    "## Workflow\n"
    "\n"
    "1. Call get_assignment to see your assigned groups (each group = one spec file).\n"
    "2. For each group, call read_source on every file in source_files.\n"
    "3. Draft the spec content as `.quarn.md` markdown.\n"
    "4. Call validate_spec with the draft. If it reports errors, revise and revalidate.\n"
    "5. Call write_spec with the validated draft. The server re-validates before writing.\n"
    "6. Call report_progress at the end.\n"
    "\n"
    "## Spec style\n"
    "\n"
    "- Start with `# <Title>` matching the group's title.\n"
    "- Add a `context:` line describing what this spec covers in one sentence.\n"
    "- Add a `source:` line listing the source file(s) or directory this spec describes.\n"
    "- Group clauses under `##` headings by coherent behavior, not by source file.\n"
    "- Use the strongest keyword justified by what the code actually enforces:\n"
    "* **MUST** / **MUST NOT** for invariants the code enforces unconditionally\n"
    "* **SHOULD** for best-effort behaviors (fallbacks, performance hints)\n"
    "* **MAY** for optional features you see in the code\n"
    "* **GIVEN** to scope clauses that only apply under a precondition\n"
    "- If you're unsure whether something is a real requirement vs. an implementation detail, mark it "
    "`**PENDING MUST**` so a human can decide.\n"
    "- Prefer fewer, sharper clauses over many vague ones. One clause per observable behavior.\n"
    "- Do NOT describe internal helpers or private implementation mechanics. Describe what the "
    "module's public surface promises its callers.\n"
    "\n"
    "## Output paths\n"
    "\n"
    "Write each group's spec to `<specs_root>/<target_spec_path>`. specs_root for this run is `";

constexpr std::string_view kAfterRoot = "`.\n\n";

constexpr std::string_view kDryRun =
    "DRY RUN is active: write_spec will print the spec to stdout and NOT touch disk. You should still "
    "call validate_spec first.\n"
    "\n";

// This opens a code fence that kTail closes, so the grammar text must sit between the two.
constexpr std::string_view kGrammarIntro =
    "## Grammar reference\n"
    "\n"
    "The `.quarn.md` format is a strict superset of markdown. validate_spec parses with the canonical "
    "parser and refuses anything it cannot understand. Below is the full EBNF grammar and an example "
    "\u2014 consult it while drafting.\n"
    "\n"
    "```\n";

// The leading line feed puts the closing fence on its own line even when the grammar text lacks a
// final newline.
constexpr std::string_view kTail = "\n```\n";

}  // namespace

std::string build_extraction_prompt(const ExtractAssignment& assignment) {
    const std::string_view grammar = spec::grammar_document();
    std::string prompt;
    // The reservation counts the dry-run part even when it is left out, so capacity covers every
    // append below and none of them reallocates.
    prompt.reserve(kHead.size() + assignment.specs_root.size() + kAfterRoot.size() + kDryRun.size() +
                   kGrammarIntro.size() + grammar.size() + kTail.size());
    prompt += kHead;
    prompt += assignment.specs_root;
    prompt += kAfterRoot;
    // The dry-run note sits after the paragraph naming the specs root and before the grammar
    // reference.
    if (assignment.dry_run) prompt += kDryRun;
    prompt += kGrammarIntro;
    prompt += grammar;
    prompt += kTail;
    return prompt;
}

// For id "extract_0" this gives "Begin extraction assignment extract_0. Call `get_assignment`
// first to see your work, then proceed."
std::string extraction_first_message(std::string_view assignment_id) {
    std::string text = "Begin extraction assignment ";
    text += assignment_id;
    text += ". Call `get_assignment` first to see your work, then proceed.";
    return text;
}

}  // namespace quarn::gen
