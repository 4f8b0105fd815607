#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/source_scanner.hpp"

namespace quarn::run {
namespace {

// A fence line anywhere in a model's answer is found, in the prose-wrapped
// shapes models write; fences inside strings and comments, which tests of a
// Markdown renderer or a rust doc example hold, are code and not found.
TEST(MarkdownFenceLine, FindsFenceLinesOutsideStringsAndComments) {
    struct Case {
        std::string language;
        std::string code;
        std::optional<std::size_t> line;
    };
    const std::string py = "def test_a():\n    assert 1\n";
    const std::string go = "func Test_a(t *testing.T) {\n\tt.Log(1)\n}\n";
    const std::string js = "test('a', () => {\n  expect(1).toBe(1);\n});\n";
    const std::string rs = "#[test]\nfn test_a() {\n    assert!(true);\n}\n";
    const std::vector<Case> cases = {
        // Prose around fenced code, or a fence left at one end.
        {"python", "Here is the test:\n```python\n" + py + "```\n", 2},
        {"python", py + "```\n", 3},
        {"python", "  ```\n" + py, 1},
        {"go", "Here is the test:\n\n```go\n" + go + "```\n", 3},
        {"go", go + "```\n", 4},
        {"javascript", "Here is the test:\n```js\n" + js + "```\nIt checks a.\n", 2},
        {"typescript", js + "\t```\n", 4},
        {"rust", "Here is the test:\n```rust\n" + rs + "```\n", 2},
        {"rust", rs + "```\n", 5},
        {"kotlin", "\n```kotlin\nfun a() {}\n```\n", 2},
        // Fences in strings and comments are the code's own.
        {"python", "def test_md():\n    text = '''\n```python\nx = 1\n```\n'''\n    assert text\n# ```\n",
         std::nullopt},
        {"go", "// ```go\n/*\n```\n*/\n" + go, std::nullopt},
        {"javascript", "/*\n```js\n*/\nconst md = '```';\nconst t = `\n\\`\\`\\`\n`;\n" + js, std::nullopt},
        {"rust",
         "/// ```\n/// assert!(true);\n/// ```\n#[test]\nfn test_b() {\n    let s = r#\"\n```\n\"#;\n    "
         "assert!(!s.is_empty());\n}\n/*\n```\n*/\n",
         std::nullopt},
        {"kotlin", "fun a() {}\n```\n", std::nullopt},
        {"python", py, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(markdown_fence_line(c.code, c.language), c.line) << c.language << ":\n" << c.code;
    }
}

}  // namespace
}  // namespace quarn::run
