#include <string>
#include <vector>

#include "run/source_scanner/finder.hpp"

namespace quarn::run::scanner {

using namespace detail;

// Top-level `func Test…` or `func test…`, through the brace closing its body.
// `TestMain` is no test: go runs it in place of the tests, and it is the
// user's to set them up.
std::vector<SourceTest> go_tests(const Finder& f) {
    const std::vector<Line>& lines = f.lines();
    std::vector<SourceTest> tests;
    for (std::size_t h = 0; h < lines.size(); ++h) {
        const Line& line = lines[h];
        if (line.depth != 0 || !line.in_code || line.first_code != line.start) continue;
        const std::string_view rest = f.line_text(h);
        if (!rest.starts_with("func") || rest.size() < 5 || !is_space(rest[4])) continue;
        const std::size_t name_at = skip_spaces(rest, 4);
        const std::string_view name = identifier_at(rest, name_at);
        if ((!name.starts_with("Test") && !name.starts_with("test")) || name == "TestMain") continue;
        if (next_char(rest, name_at + name.size()) != '(') continue;
        const Span* body = f.first_span_after(line.start + name_at, '{');
        if (body == nullptr) continue;
        const std::size_t last = f.line_of(body->close);
        tests.push_back(f.make(std::string(name), h, last));
        h = last;
    }
    return tests;
}

}  // namespace quarn::run::scanner
