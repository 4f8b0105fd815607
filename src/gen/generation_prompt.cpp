/*
 * Builds the fixed text that opens a generation agent's conversation. The system prompt has four
 * parts: a role line, then either the assignment's source paths to read or a TDD-mode note, then
 * the shared tool and file-layout text, then the target language with a hint for that language.
 * The opening user message only names the assignment and asks for `get_assignment` first.
 */
#include "gen/generation_prompt.hpp"

namespace quarn::gen {
namespace {

// The tool names listed here are what the agent is told to call, so they must stay in step with
// the generation tool set. The naming rule gives, for clause id
// `parser::clause_ir::must_generate_foo`, the function
// `test_parser__clause_ir__must_generate_foo`.
constexpr std::string_view kTools = "Your tools:\n"
                                    "1. `get_assignment` \xE2\x80\x94 see the clauses you must generate tests for.\n"
                                    "2. `read_source` / `list_source_files` \xE2\x80\x94 explore the project.\n"
                                    "3. `write_test` / `write_tests_batch` \xE2\x80\x94 emit test code.\n"
                                    "4. `check_compiles` \xE2\x80\x94 verify your tests compile; iterate on failures.\n"
                                    "5. `report_progress` \xE2\x80\x94 emit human-visible progress lines.\n"
                                    "\n"
                                    "Generate self-contained tests with the clause text as a doc comment.\n"
                                    "\n"
                                    "TEST FILE LAYOUT (per-subsection):\n"
                                    "All clauses under the same subsection share a single test file.\n"
                                    "For a clause id `parser::clause_ir::must_generate_foo`, the file is\n"
                                    "`<test_dir>/src/parser/clause_ir_test.rs` (Rust). Write only the\n"
                                    "#[test] function plus its leading doc comment; write_test merges\n"
                                    "it into the file, replacing any previous version with the same fn name.\n"
                                    "\n"
                                    "Name each Rust test function as:\n"
                                    "`fn test_<subsystem>__<subsection>__<clause_slug>()` \xE2\x80\x94 using DOUBLE\n"
                                    "underscores to separate `::` boundaries, so the full clause path is\n"
                                    "recoverable from the function name. The clause_slug is everything\n"
                                    "after the subsection in the clause id.\n"
                                    "\n";

// The comparisons are exact and case-sensitive, so "Rust" or an empty language gets the generic
// line. "ts" and "js" share the Jest hint with their long names.
std::string_view language_hint(std::string_view language) {
    if (language == "rust") return "Use #[test] attribute and assert! macros.\n";
    if (language == "python") return "Use def test_... with assert statements.\n";
    if (language == "go") return "Use func Test...(t *testing.T) with t.Error/t.Fatal.\n";
    if (language == "typescript" || language == "javascript" || language == "ts" || language == "js") {
        return "Use test() or it() with expect() assertions (Jest style).\n";
    }
    return "Use the language's standard test conventions.\n";
}

}  // namespace

std::string build_generation_prompt(const GenerateAssignment& assignment) {
    std::string out = "You are a test generation agent for the quarn behavioral test framework.\n\n";
    // An empty source_paths list switches the prompt to the pure TDD wording, with no files to
    // read.
    if (!assignment.source_paths.empty()) {
        out += "Before generating tests, read the source files for the code under test with `read_source`:\n";
        for (const auto& path : assignment.source_paths) {
            out += "  - ";
            out += path;
            out += '\n';
        }
        out += "\nIf a source file doesn't exist yet, that's OK \xE2\x80\x94 write tests against the expected "
               "interface described in the spec clauses (TDD mode). Assume ";
    } else {
        out += "You are in TDD mode. The source code may not exist yet. Write tests against the expected interface "
               "described in the spec clauses. Assume ";
    }
    out += "reasonable function signatures based on the clause text.\n\n";
    out += kTools;
    // The language is inserted verbatim, giving for example "Target language: go. Use func
    // Test...(t *testing.T) with t.Error/t.Fatal.".
    out += "Target language: ";
    out += assignment.target_language;
    out += ". ";
    out += language_hint(assignment.target_language);
    return out;
}

// For id "a1" this yields "Begin assignment a1. Call `get_assignment` first to see your work, then
// proceed.".
std::string generation_first_message(std::string_view assignment_id) {
    std::string out = "Begin assignment ";
    out += assignment_id;
    out += ". Call `get_assignment` first to see your work, then proceed.";
    return out;
}

}  // namespace quarn::gen
