#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"

// Finding each test in a generated test file's text: generation replaces a
// rewritten test in place, and the viewer shows a clause its own test.
namespace quarn::run {

// One test of a file, as byte offsets into its text. Every offset but the
// ends is the start of a line.
struct SourceTest {
    std::string name;
    std::string summary;         // first non-empty line of its doc comment (python: or docstring)
    std::size_t begin = 0;       // its leading comment lines, or its code when it has none
    std::size_t code_begin = 0;  // its code: attributes or decorators, then the function or call
    std::size_t code_end = 0;    // end of its last line, before the line break
    std::size_t end = 0;         // after that line break (or the end of the text)
};

struct SourceTests {
    std::vector<SourceTest> tests;  // in file order
    // Why the text cannot be taken apart safely ("unterminated string
    // starting on line 4"): its tests may then be missing or cut wrongly.
    std::optional<std::string> fault;
};

// The tests of a test file in the target language: top-level `def test…`
// (python), top-level `func Test…`/`func test…` (go), top-level `test(`/`it(`
// calls with a literal title, the title being the name (typescript,
// javascript), `#[test]` functions (rust). Other languages have none.
[[nodiscard]] SourceTests scan_source_tests(std::string_view text, std::string_view language);

// A `describe(`, `suite(`, `test(` or `it(` call of a javascript or
// typescript file that begins its line, modified or not and at any depth,
// whose title is a literal: the title, and the lines from the one it starts
// on through the one it closes on.
struct ScriptBlock {
    std::string title;
    std::string_view text;
};
[[nodiscard]] std::vector<ScriptBlock> script_blocks(std::string_view text);

// Whether a test named `name` is the one expected under `expected`
// ("test_…"), as the runner maps names: as is, or with go's "Test" prefix.
[[nodiscard]] bool is_expected_test(std::string_view name, std::string_view expected);

// `existing` with every test named as one in `code` replaced by `code`, put
// where the first of them stood; other text stays byte for byte, and the
// statements of `code` outside its tests are merged as merge_tests does.
// NoSuchTest when the file holds none of them (or the language has no
// scanner); Unsafe with the reason when the write is refused.
struct TestReplacement {
    enum class Kind { Replaced, NoSuchTest, Unsafe };
    Kind kind = Kind::NoSuchTest;
    std::string text;  // Replaced: the new text; Unsafe: why
};
[[nodiscard]] TestReplacement replace_tests(std::string_view existing, std::string_view code, std::string_view language,
                                            std::string_view file_name = "the file");

// `existing` with the tests of `code` written in: each one the file holds
// is replaced where the first stood (replace_tests), else the code goes at
// the end after a blank line. Either way the file keeps one preamble: the
// statements of `code` outside its tests that the file already holds
// (package clause, imports and requires binding the same names to the same
// things, helpers written verbatim) are dropped; go's imports join the
// file's import declarations at the top (and an import only the replaced
// test used leaves them), python's `from __future__` imports go to the top.
// A write that would bind a name the file binds to something else, or that
// cannot be taken apart safely, is refused: the error is the reason
// ("'assert' is already declared in {file_name}"). Python, go, javascript and
// typescript; other languages are appended to as they are.
[[nodiscard]] common::Expected<std::string, std::string> merge_tests(std::string_view existing, std::string_view code,
                                                                     std::string_view language,
                                                                     std::string_view file_name);

// Go: the files of a directory that share a package share one scope, and a
// directory holds one package and its external test package. The reason to
// refuse `code` written into the file `file_name` of the directory, holding
// `existing` (empty for a new one), when the code's package is neither of
// those of `siblings` (the directory's other go files, name and text), or it
// declares at top level a name that one of them of the same package
// declares too: go would refuse the package, and every test in it. None
// otherwise, or when the package cannot be told.
[[nodiscard]] std::optional<std::string> go_package_redeclaration(
    std::string_view file_name, std::string_view existing, std::string_view code,
    const std::vector<std::pair<std::string, std::string>>& siblings);

// Why `code` cannot start a new test file, for the reasons a merge into a
// file refuses code for: a string, comment or bracket left open, python
// indented where no block opens. None when it can, and for rust.
[[nodiscard]] std::optional<std::string> new_code_fault(std::string_view code, std::string_view language);

// The line (from 1) of the first Markdown code fence in `code`: a line that
// begins with "```" outside its strings and comments, which is no code in
// any language here (for one not known here, only code that opens with
// one). None when there is none.
[[nodiscard]] std::optional<std::size_t> markdown_fence_line(std::string_view code, std::string_view language);

// The name of go code's package clause; none when it has none, or cannot
// be taken apart.
[[nodiscard]] std::optional<std::string> go_package_clause(std::string_view code);

// Rust source with its comments and the insides of its string and character
// literals (raw and byte strings too) blanked, every byte where it was and
// line breaks kept: a brace or a `fn` in a string or a comment is not code.
// Lifetimes and labels are code.
[[nodiscard]] std::string rust_code_only(std::string_view text);

// Where the block doc comment (`/** … */`) that ends on the line before
// `line_start` opens: the start of its first line. None when that line ends
// no comment, or one that is not a doc comment (`/* … */`, `/*** … */`,
// `/**/`) or shares a line with code.
[[nodiscard]] std::optional<std::size_t> rust_block_doc_above(std::string_view text, std::size_t line_start);

}  // namespace quarn::run
