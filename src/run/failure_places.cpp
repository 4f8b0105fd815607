#include "run/failure_places.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text.hpp"
#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"
#include "run/unreported_files.hpp"

namespace quarn::run {

namespace fs = std::filesystem;

namespace {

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

// A describe(), suite(), test() or it() of a file named after a clause, by
// the lines it spans.
struct ClauseBlock {
    std::string_view id;
    std::size_t first = 0;
    std::size_t last = 0;
    [[nodiscard]] bool holds(std::size_t line) const { return first <= line && line <= last; }
    [[nodiscard]] bool overlaps(const ClauseBlock& other) const { return first <= other.last && other.first <= last; }
};

// The blocks of each handed script file named after a clause, read once.
class ClauseBlocks {
public:
    ClauseBlocks(std::span<const GeneratedTest> tests, const ExpectedNameMap& names) : tests_(tests), names_(names) {}

    const std::vector<ClauseBlock>& of(std::size_t test) {
        const auto [it, added] = files_.try_emplace(test);
        if (!added) return it->second;
        const std::string_view text = generated_content(tests_[test], buffer_);
        for (const ScriptBlock& block : script_blocks(text)) {
            const std::optional<std::string_view> id = find_clause_id(block.title, names_);
            if (!id || !names_.holds_own_test_name(*id)) continue;
            const auto offset = static_cast<std::size_t>(block.text.data() - text.data());
            const auto first = static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1;
            const auto last = first + static_cast<std::size_t>(std::count(block.text.begin(), block.text.end(), '\n'));
            it->second.push_back({*id, first, last});
        }
        return it->second;
    }

    // The innermost one around `line` of the test's file.
    std::optional<ClauseBlock> around(std::size_t test, std::size_t line) {
        std::optional<ClauseBlock> found;
        for (const ClauseBlock& block : of(test)) {
            if (block.holds(line) && (!found || block.last - block.first <= found->last - found->first)) {
                found = block;
            }
        }
        return found;
    }

private:
    std::span<const GeneratedTest> tests_;
    const ExpectedNameMap& names_;
    std::unordered_map<std::size_t, std::vector<ClauseBlock>> files_;
    std::string buffer_;
};

// The text of a result that may name places: its stack, its failure text
// and its message, without colour.
std::string places_text(const TestResult& r) {
    std::string text;
    for (const std::optional<std::string>* part :
         {&r.details().stack_trace, &r.details().failure_message, &r.message()}) {
        if (*part) text += common::strip_ansi(**part) + "\n";
    }
    return text;
}

}  // namespace

void settle_failures_inside_clause_tests(std::vector<TestResult>& results, std::span<const GeneratedTest> tests,
                                         const fs::path& test_dir, const ExpectedNameMap& names) {
    const auto failed = [](const TestResult& r) {
        return r.status == TestStatus::Failed || r.status == TestStatus::Errored;
    };
    // Most runs fail nothing: their test files are not even listed.
    if (names.empty() || std::none_of(results.begin(), results.end(), failed)) return;
    std::vector<std::size_t> scripts;
    for (std::size_t t = 0; t < tests.size(); ++t) {
        if (detail::is_script_extension(tests[t].file_path.extension().native())) scripts.push_back(t);
    }
    if (scripts.empty()) return;
    // Spelled from the directory's own name on: a runner names a file by
    // its whole path or from where it started.
    const std::string dir_name = (fs::absolute(test_dir) / "").lexically_normal().parent_path().filename().native();
    if (dir_name.empty()) return;
    ClauseBlocks blocks(tests, names);
    std::vector<TestResult> added;
    for (TestResult& r : results) {
        if (!failed(r)) continue;
        const bool of_clause = names.holds_own_test_name(r.clause_id.view());
        const std::string text = places_text(r);
        // Most failures name no file: each file is looked for only in those.
        if (text.find(dir_name + "/") == std::string::npos) continue;
        const std::optional<Place> place = first_place(text, tests, scripts, dir_name);
        if (!place) continue;
        const std::optional<ClauseBlock> block = blocks.around(place->test, place->line);
        if (!block) continue;
        if (!of_clause) {
            r.clause_id = block->id;
            continue;
        }
        // Code of another clause's test that failed while this one ran (a
        // timer it left, which jest blames on the test running then): a
        // failure of that test too. Only when this test's own block is
        // found and lies apart from that one.
        if (block->id == r.clause_id.view()) continue;
        bool own_found = false;
        bool apart = true;
        for (const std::size_t t : scripts) {
            for (const ClauseBlock& own : blocks.of(t)) {
                if (own.id != r.clause_id.view()) continue;
                own_found = true;
                if (t == place->test && own.overlaps(*block)) apart = false;
            }
        }
        if (!own_found || !apart) continue;
        TestResult copy = r;
        copy.clause_id = block->id;
        added.push_back(std::move(copy));
    }
    std::move(added.begin(), added.end(), std::back_inserter(results));
}

}  // namespace quarn::run
