#include "run/failure_places.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"
#include "run/unreported_files.hpp"

namespace quarn::run {

namespace fs = std::filesystem;

namespace {

bool is_script(const fs::path& file) {
    const std::string extension = file.extension().native();
    return std::find(detail::kScriptExtensions.begin(), detail::kScriptExtensions.end(), extension) !=
           detail::kScriptExtensions.end();
}

// The line of "{path}:{line}:{column}" at `at`, where `path` ends; none
// when no line and column follow.
std::optional<std::size_t> line_after(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    std::size_t line = 0;
    const char* begin = text.data() + at + 1;
    const char* end = text.data() + text.size();
    const auto [after, ec] = std::from_chars(begin, end, line);
    if (ec != std::errc() || after == begin || line == 0) return std::nullopt;
    if (after == end || *after != ':' || after + 1 == end || *(after + 1) < '0' || *(after + 1) > '9') {
        return std::nullopt;
    }
    return line;
}

// A place in a handed file: which test and which line.
struct Place {
    std::size_t test;
    std::size_t line;
};

// The first place in `text` that names a line of one of the files, each
// spelled from its directory ("gen/shop/cart.test.js"), as a whole path or
// a path relative to where the runner started.
std::optional<Place> first_place(std::string_view text, std::span<const GeneratedTest> tests,
                                 const std::vector<std::size_t>& scripts, const std::string& dir_name) {
    std::optional<Place> found;
    std::size_t found_at = std::numeric_limits<std::size_t>::max();
    for (const std::size_t t : scripts) {
        const std::string spelled = dir_name + "/" + tests[t].file_path.lexically_normal().native();
        for (std::size_t at = text.find(spelled); at != std::string_view::npos && at < found_at;
             at = text.find(spelled, at + 1)) {
            if (at > 0 && text[at - 1] != '/' && text[at - 1] != '(' && text[at - 1] != ' ' && text[at - 1] != '\n') {
                continue;
            }
            if (const auto line = line_after(text, at + spelled.size())) {
                found = Place{t, *line};
                found_at = at;
                break;
            }
        }
    }
    return found;
}

// The clause of the innermost block named after a clause around `line`.
std::optional<std::string_view> clause_around(std::string_view text, std::size_t line, const ExpectedNameMap& names) {
    std::optional<std::string_view> id;
    std::size_t innermost = std::numeric_limits<std::size_t>::max();
    for (const ScriptBlock& block : script_blocks(text)) {
        const auto offset = static_cast<std::size_t>(block.text.data() - text.data());
        const auto first = static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
        const auto last = first + static_cast<std::size_t>(std::count(block.text.begin(), block.text.end(), '\n'));
        if (line < first || line > last || block.text.size() >= innermost) continue;
        const std::optional<std::string_view> named = find_clause_id(block.title, names);
        if (!named || !names.holds_own_test_name(*named)) continue;
        id = named;
        innermost = block.text.size();
    }
    return id;
}

}  // namespace

void settle_failures_inside_clause_tests(std::vector<TestResult>& results, std::span<const GeneratedTest> tests,
                                         const fs::path& test_dir, const ExpectedNameMap& names) {
    if (names.empty()) return;
    std::vector<std::size_t> scripts;
    for (std::size_t t = 0; t < tests.size(); ++t) {
        if (is_script(tests[t].file_path)) scripts.push_back(t);
    }
    if (scripts.empty()) return;
    // Spelled from the directory's own name on: a runner names a file by
    // its whole path or from where it started.
    const std::string dir_name = (fs::absolute(test_dir) / "").lexically_normal().parent_path().filename().native();
    if (dir_name.empty()) return;
    std::string buffer;
    for (TestResult& r : results) {
        if (r.status != TestStatus::Failed && r.status != TestStatus::Errored) continue;
        if (names.holds_own_test_name(r.clause_id.view())) continue;
        std::string text;
        for (const std::optional<std::string>* part :
             {&r.details().stack_trace, &r.details().failure_message, &r.message()}) {
            if (*part) text += common::strip_ansi(**part) + "\n";
        }
        const std::optional<Place> place = first_place(text, tests, scripts, dir_name);
        if (!place) continue;
        if (const auto id = clause_around(generated_content(tests[place->test], buffer), place->line, names)) {
            r.clause_id = *id;
        }
    }
}

}  // namespace quarn::run
