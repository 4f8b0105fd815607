/*
 * Matches test files and the clauses they name against what a runner reported, and reshapes the
 * result list where a runner reports whole files, modules, suites or classes instead of single
 * tests. for_each_clause_named_in finds clause identifiers in a test's text, read through
 * generated_content, and every later function builds on it. find_file_without_its_tests looks
 * reported file and unit names up through FileSpellings and flags a file none of whose clauses got
 * a result. The two spread functions use SkipSpread to copy one skip onto each unreported clause
 * of the module, Go test or script block it covered, and lose_tests_of_uncollected_classes adds an
 * error for each unreported clause inside an uncollected python class. Each function reads test
 * texts into one reused buffer, so a text view holds only until the next read.
 */
#include "run/unreported_files.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/regular_file.hpp"
#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"

namespace quarn::run {

namespace fs = std::filesystem;

// Returns the held content when the test holds it; otherwise it reads the file at read_from into
// `buffer`. A file that cannot be read gives an empty text, so its clauses are simply not found.
// The view may point into `buffer`, so the next call with the same buffer spoils it.
std::string_view generated_content(const GeneratedTest& test, std::string& buffer) {
    if (test.held == TestContent::Held) return test.content;
    try {
        buffer = common::read_regular_file(test.read_from);
    } catch (const Error&) {
        buffer.clear();
    }
    return buffer;
}

// Calls `found` for each word of `text` that find_clause_id maps to a clause, in text order, so a
// clause named twice is reported twice.
void for_each_clause_named_in(std::string_view text, const ExpectedNameMap& names,
                              const std::function<void(std::string_view clause_id)>& found) {
    // With no names nothing can match, so the scan is skipped.
    if (names.empty()) return;
    const auto word_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // A test name that is not ASCII ("test_café__…") is one word with its
    // bytes past ASCII; looked for only when some name is not ASCII.
    const bool wide = names.has_normalised();
    const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    const auto look = [&](std::string_view word) {
        // Words of five bytes or fewer are never looked up: "tests" is passed over, while
        // "test_a1" is looked up.
        if (word.size() <= 5) return false;
        const auto id = find_clause_id(word, names);
        if (id) found(*id);
        return id.has_value();
    };
    // Each pass either steps over one non-word byte or consumes a whole run, so `at` always
    // advances.
    for (std::size_t at = 0; at < text.size();) {
        if (!word_byte(text[at]) && !(wide && beyond_ascii(text[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        bool wide_word = false;
        // With `wide` on, "test_café__x" is one run that includes the bytes of é, and wide_word
        // becomes true.
        while (end < text.size() && (word_byte(text[end]) || (wide && beyond_ascii(text[end])))) {
            wide_word = wide_word || beyond_ascii(text[end]);
            ++end;
        }
        // Else its ASCII pieces, as a name beside a curly quote.
        if (!wide_word || !look(text.substr(at, end - at))) {
            // An all-ASCII run reaches this loop without a lookup and comes out as its single
            // piece, so it is looked up exactly once. A wide run that failed as a whole is split
            // at its bytes past ASCII: a name between curly quotes loses the quote bytes and its
            // ASCII middle is looked up.
            for (std::size_t piece = at; piece < end;) {
                if (!word_byte(text[piece])) {
                    ++piece;
                    continue;
                }
                std::size_t stop = piece;
                while (stop < end && word_byte(text[stop])) ++stop;
                look(text.substr(piece, stop - piece));
                piece = stop;
            }
        }
        // A wide run that matched as a whole skips the pieces, so its ASCII parts are not reported
        // separately.
        at = end;
    }
}

namespace {

// `path` from `base`, when it lies under it.
std::optional<fs::path> under(const fs::path& path, const fs::path& base) {
    // lexically_relative gives an empty path when no relative path exists. A leading ".." means
    // the path climbs out of base: "/w/t/a.py" from "/w" is "t/a.py", but from "/w/x" it is
    // "../t/a.py" and gives nullopt.
    fs::path relative = path.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative;
}

// The handed test files by each spelling a runner may name them with: the
// absolute path, the path from the working directory and from the test
// directory; their directories likewise, for the names of packages.
class FileSpellings {
public:
    // Tests sharing a normalised relative path become one File, numbered in order of first
    // appearance. Every spelling of that file and of its directory is indexed to that number.
    FileSpellings(std::span<const GeneratedTest> tests, const fs::path& test_dir, const fs::path& working_dir) {
        const fs::path root = fs::absolute(test_dir).lexically_normal();
        const fs::path start = fs::absolute(working_dir).lexically_normal();
        std::unordered_map<std::string, std::size_t> seen;
        for (std::size_t i = 0; i < tests.size(); ++i) {
            const fs::path& relative = tests[i].file_path;
            // The value is files_.size(), which is the number this file gets when it is pushed
            // below.
            const auto [at, added] = seen.try_emplace(relative.lexically_normal().native(), files_.size());
            if (added) {
                const fs::path absolute = (root / relative).lexically_normal();
                const std::optional<fs::path> from_start = under(absolute, start);
                // Shows the path from the working directory when the file lies under it, else the
                // absolute path.
                File file{from_start ? from_start->native() : absolute.native(), {}};
                // With test_dir "/w/t", working_dir "/w" and relative "shop/a.py", the path
                // spellings are "/w/t/shop/a.py", "shop/a.py" and "t/shop/a.py", and the directory
                // spellings are "/w/t/shop", "shop" and "t/shop".
                add(by_path_, absolute, at->second);
                add(by_path_, relative.lexically_normal(), at->second);
                add(by_dir_, absolute.parent_path(), at->second);
                add(by_dir_, relative.lexically_normal().parent_path(), at->second);
                if (from_start) {
                    add(by_path_, *from_start, at->second);
                    add(by_dir_, from_start->parent_path(), at->second);
                }
                files_.push_back(std::move(file));
            }
            // Runs for repeated paths too, so every test index lands in its file's list.
            files_[at->second].tests.push_back(i);
        }
    }

    // The files `name` spells as a path of a file.
    [[nodiscard]] const std::vector<std::size_t>* as_file(std::string_view name) const {
        // Normalising lets "./shop/a.py" or "shop//a.py" hit the indexed "shop/a.py". Gives null
        // when no file has that spelling.
        return find(by_path_, fs::path(name).lexically_normal().native());
    }

    // The files of the directory `name` spells, itself or as its last
    // components ("example.com/shop/gen/cart" is the directory gen/cart).
    [[nodiscard]] std::vector<std::size_t> as_unit(std::string_view name) const {
        // Tries a file spelling first, then a directory, then each ending after a slash from
        // longest to shortest, and returns the first hit. Returns an empty list when nothing
        // matches.
        if (const auto* files = as_file(name)) return *files;
        const std::string normal = fs::path(name).lexically_normal().native();
        if (const auto* files = find(by_dir_, normal)) return *files;
        for (std::size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1)) {
            if (const auto* files = find(by_dir_, std::string_view(normal).substr(slash + 1))) return *files;
        }
        return {};
    }

    struct File {
        std::string shown;               // from the working directory when it lies under it
        std::vector<std::size_t> tests;  // the tests handed in it
    };
    [[nodiscard]] const File& file(std::size_t at) const { return files_[at]; }

private:
    using Index = std::unordered_map<std::string, std::vector<std::size_t>>;

    // Empty and "." keys are skipped; a file directly in the test directory has an empty relative
    // parent, and that key would otherwise gather unrelated files.
    static void add(Index& index, const fs::path& path, std::size_t file) {
        if (path.empty() || path == ".") return;
        std::vector<std::size_t>& files = index[path.native()];
        // Checking only the last entry keeps each list free of repeats, because all spellings of
        // one file are added together and file numbers only rise.
        if (files.empty() || files.back() != file) files.push_back(file);
    }
    static const std::vector<std::size_t>* find(const Index& index, std::string_view key) {
        const auto it = index.find(std::string(key));
        return it == index.end() ? nullptr : &it->second;
    }

    std::vector<File> files_;
    Index by_path_;
    Index by_dir_;
};

}  // namespace

// Returns a message for the first file, among those the runner reported as a whole by file or unit
// name, that names at least one clause while none of its named clauses has a result. Files are
// checked in the order reports.files and then reports.units give them. Otherwise it returns
// nullopt.
std::optional<std::string> find_file_without_its_tests(std::span<const GeneratedTest> tests, const fs::path& test_dir,
                                                       const fs::path& working_dir, const WholeFileReports& reports,
                                                       const std::vector<TestResult>& results,
                                                       const ExpectedNameMap& names) {
    // Without names, tests or any whole-file report there is nothing to compare.
    if (names.empty() || tests.empty() || (reports.files.empty() && reports.units.empty())) return std::nullopt;
    const FileSpellings spellings(tests, test_dir, working_dir);
    std::vector<std::size_t> named;
    for (const std::string& name : reports.files) {
        if (const auto* files = spellings.as_file(name)) named.insert(named.end(), files->begin(), files->end());
    }
    for (const std::string& name : reports.units) {
        const std::vector<std::size_t> files = spellings.as_unit(name);
        named.insert(named.end(), files.begin(), files.end());
    }
    // Reported names that match no handed file give no verdict.
    if (named.empty()) return std::nullopt;

    // Holds views into `results`, which outlives this set.
    std::unordered_set<std::string_view> reported;
    for (const TestResult& r : results) reported.insert(r.clause_id.view());
    std::unordered_set<std::size_t> looked_at;
    std::string buffer;
    for (const std::size_t at : named) {
        // A file named by several reports is checked only once.
        if (!looked_at.insert(at).second) continue;
        const FileSpellings::File& file = spellings.file(at);
        bool holds_clause = false;
        bool any_reported = false;
        for (const std::size_t test : file.tests) {
            for_each_clause_named_in(generated_content(tests[test], buffer), names, [&](std::string_view id) {
                holds_clause = true;
                if (reported.contains(id)) any_reported = true;
            });
        }
        // A file naming no clause is passed over, as is a file with any clause reported.
        if (holds_clause && !any_reported) return fmt::format("{} reported none of its tests", file.shown);
    }
    return std::nullopt;
}

namespace {

// The dotted module path of a test file from the test directory:
// "shop/checkout_test.py" is "shop.checkout_test".
std::string dotted_module(const fs::path& relative) {
    // replace_extension with no argument drops the extension; a path without one is left as it is.
    std::string dotted = relative.lexically_normal().replace_extension().native();
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    return dotted;
}

// Gives a skip that stood in for several tests to each clause named in a
// text whose test has no result of its own.
class SkipSpread {
public:
    // Starts from every clause that already has a result, so a skip never lands on a clause with a
    // result of its own.
    SkipSpread(const std::vector<TestResult>& results, const ExpectedNameMap& names) : names_(names) {
        for (const TestResult& r : results) reported_.insert(r.clause_id.view());
    }

    // Whether any clause was given `skip`.
    bool give(const TestResult& skip, std::string_view text) {
        // Each clause named in `text` that has no result gets a copy of `skip` carrying its
        // identifier. The clause is then recorded, so a later text that names it again gives
        // nothing.
        bool gave = false;
        for_each_clause_named_in(text, names_, [&](std::string_view id) {
            if (reported_.contains(id)) return;
            TestResult r = skip;
            r.clause_id = common::SharedText(id);
            reported_.insert(r.clause_id.view());
            added_.push_back(std::move(r));
            gave = true;
        });
        return gave;
    }

    // Moves the given results to the end of `results`; call it once, after the last give.
    void add_to(std::vector<TestResult>& results) {
        std::move(added_.begin(), added_.end(), std::back_inserter(results));
    }

private:
    const ExpectedNameMap& names_;
    std::unordered_set<std::string_view> reported_;
    std::vector<TestResult> added_;
};

}  // namespace

// Replaces each collection-time pytest module skip with copies for every clause named in that
// module's tests that lacks a result. A skip that reached at least one clause is removed, and one
// that reached none stays. The remaining results keep their order, and the new ones follow them.
void spread_skipped_modules(std::span<const GeneratedTest> tests, std::vector<TestResult>& results,
                            const ExpectedNameMap& names) {
    if (names.empty() || tests.empty()) return;
    std::vector<std::size_t> skips;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const TestResult& r = results[i];
        // pytest's words for a skip at collection: a test skipped while it
        // ran is never one.
        if (r.status == TestStatus::Skipped && r.message() == "collection skipped" &&
            !names.holds_own_test_name(r.clause_id.view())) {
            skips.push_back(i);
        }
    }
    if (skips.empty()) return;

    // Tests of one file share a key, so the module's list holds each of them.
    std::unordered_map<std::string, std::vector<std::size_t>> modules;  // dotted path -> its tests
    for (std::size_t i = 0; i < tests.size(); ++i) modules[dotted_module(tests[i].file_path)].push_back(i);
    SkipSpread spread(results, names);
    // Marks skips that gave at least one result; only these are removed below.
    std::vector<bool> spent(results.size(), false);
    std::string buffer;
    for (const std::size_t at : skips) {
        // pytest names a module from its root directory, which may lie above
        // the test directory: the longest ending after a dot that is a file.
        const std::string_view name = results[at].clause_id.view();
        const std::vector<std::size_t>* files = nullptr;
        // Tries the whole name, then the part after each dot in turn, and stops at the first hit.
        // For "pkg.shop.checkout_test" and the file "shop/checkout_test.py",
        // "pkg.shop.checkout_test" misses and "shop.checkout_test" hits.
        for (std::size_t from = 0; from < name.size() && files == nullptr;) {
            if (const auto it = modules.find(std::string(name.substr(from))); it != modules.end()) files = &it->second;
            const std::size_t dot = name.find('.', from);
            if (dot == std::string_view::npos) break;
            from = dot + 1;
        }
        // A skip for a module that matches no handed test is kept unchanged.
        if (files == nullptr) continue;
        for (const std::size_t test : *files) {
            if (spread.give(results[at], generated_content(tests[test], buffer))) spent[at] = true;
        }
    }
    // Compacts in place over the spent skips and keeps the order of the rest.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!spent[i]) results[kept++] = std::move(results[i]);
    }
    results.resize(kept);
    // The new results are appended after the compaction, so it cannot drop them.
    spread.add_to(results);
}

// Spreads skips of suites, Go tests or script blocks whose identifiers are not clauses to the
// clauses named inside them. Unlike spread_skipped_modules, the original skip results stay in
// `results`.
void spread_skips_of_no_clause(std::span<const GeneratedTest> tests, std::vector<TestResult>& results,
                               const ExpectedNameMap& names, const std::vector<TestResult>& skipped_suites) {
    if (names.empty()) return;
    // By identifier, as the readers spell a name that reaches no clause.
    std::unordered_map<std::string_view, const TestResult*> skips;
    // try_emplace keeps the first entry for each identifier, so a skipped suite wins over a
    // skipped result of the same name.
    for (const TestResult& r : skipped_suites) skips.try_emplace(r.clause_id.view(), &r);
    for (const TestResult& r : results) {
        if (r.status == TestStatus::Skipped && !names.holds_own_test_name(r.clause_id.view())) {
            skips.try_emplace(r.clause_id.view(), &r);
        }
    }
    if (skips.empty()) return;
    SkipSpread spread(results, names);
    std::unordered_set<std::string_view> files;
    std::string buffer;
    std::string scratch;
    // Resolves a found name to its identifier through resolve_clause_id, with `scratch` as working
    // storage. When a skip carries that identifier, the skip is spread to the clauses named in
    // `inside`.
    const auto give = [&](std::string_view name, std::string_view inside) {
        if (const auto it = skips.find(resolve_clause_id(name, names, scratch)); it != skips.end()) {
            spread.give(*it->second, inside);
        }
    };
    for (const GeneratedTest& test : tests) {
        const std::string extension = test.file_path.extension().native();
        const bool go = extension == ".go";
        const bool script = detail::is_script_extension(extension);
        // Only Go and script files are scanned, and each path only once even when several tests
        // share it.
        if ((!script && !go) || !files.insert(test.file_path.native()).second) continue;
        const std::string_view text = generated_content(test, buffer);
        if (go) {
            // Each Go test searches only its own byte range for clauses, so a skip does not reach
            // clauses of neighbouring tests.
            for (const SourceTest& found : scan_source_tests(text, "go").tests) {
                give(found.name, text.substr(found.begin, found.end - found.begin));
            }
        } else {
            // Each script block is matched by its title and searched in its own text.
            for (const ScriptBlock& block : script_blocks(text)) give(block.title, block.text);
        }
    }
    spread.add_to(results);
}

namespace {

// The lines of each python class named `name` in `text`: its header through
// the last line of code further in (blank lines and comments between them
// included, those after them not).
std::vector<std::string_view> python_class_bodies(std::string_view text, std::string_view name) {
    std::vector<std::string_view> bodies;
    // Gives npos for a blank or whitespace-only line; a space and a tab each count as one column.
    const auto indentation = [](std::string_view line) { return line.find_first_not_of(" \t"); };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        const std::size_t indent = indentation(line);
        const std::string_view header = indent == std::string_view::npos ? std::string_view() : line.substr(indent);
        // This is the offset just past "class " and the name. That byte must be '(' or ':', so
        // looking for "Test" does not open "class TestCart:".
        const std::size_t after = 6 + name.size();
        const bool opens = header.starts_with("class ") && header.substr(6).starts_with(name) &&
                           header.size() > after && (header[after] == '(' || header[after] == ':');
        if (opens) {
            std::size_t body_end = end;
            // Blank and comment lines neither end nor extend the body; the first code line
            // indented no deeper than the header ends it. For "class TestA:\n    def test_x(self):
            // pass\n\n# note\nx = 1" the body is the first two lines.
            for (std::size_t next = end + 1; next < text.size();) {
                std::size_t stop = text.find('\n', next);
                if (stop == std::string_view::npos) stop = text.size();
                const std::string_view inner = text.substr(next, stop - next);
                const std::size_t inner_indent = indentation(inner);
                const bool code = inner_indent != std::string_view::npos && inner[inner_indent] != '#';
                if (code && inner_indent <= indent) break;
                if (code) body_end = stop;
                next = stop + 1;
            }
            bodies.push_back(text.substr(at, body_end - at));
        }
        // Scanning resumes on the line after the header, not after the body, so a nested class of
        // the same name is found as well.
        at = end + 1;
    }
    return bodies;
}

}  // namespace

// Adds an Errored result for each clause, still without a result, named in the body of an
// uncollected python class. Its message names the class, the module and the reason. Existing
// results are untouched, and the new ones are appended.
void lose_tests_of_uncollected_classes(std::span<const GeneratedTest> tests, std::vector<TestResult>& results,
                                       const ExpectedNameMap& names, const std::vector<UncollectedClass>& classes) {
    if (classes.empty() || names.empty()) return;
    std::unordered_set<std::string> reported;
    // Each id added below goes into this set, so a clause gets at most one new result across all
    // classes.
    for (const TestResult& r : results) reported.emplace(r.clause_id.view());
    std::string buffer;
    std::vector<TestResult> lost;
    for (const UncollectedClass& c : classes) {
        // pytest names the module from its root directory, which may lie
        // above the test directory.
        const std::string_view from = c.from;
        // `from` is cut at its first "::"; a `from` without one is taken whole.
        const std::string_view module = from.substr(0, from.find("::"));
        const std::string message =
            fmt::format("no result from the runner: pytest did not collect class {} of {}: it has a {}", c.name, module,
                        c.reason);
        for (const GeneratedTest& test : tests) {
            const std::string_view file = test.file_path.native();
            // The test path must be a whole trailing part of the module path:
            // "repo/tests/shop/test_cart.py" accepts "shop/test_cart.py" and "test_cart.py" but
            // not "op/test_cart.py".
            if (test.file_path.extension() != ".py" || !module.ends_with(file) ||
                (module.size() > file.size() && module[module.size() - file.size() - 1] != '/')) {
                continue;
            }
            for (const std::string_view body : python_class_bodies(generated_content(test, buffer), c.name)) {
                for_each_clause_named_in(body, names, [&](std::string_view id) {
                    // Skips clauses that already have a result or were added for an earlier class
                    // or body.
                    if (!reported.emplace(id).second) return;
                    TestResult r;
                    r.clause_id = id;
                    r.status = TestStatus::Errored;
                    r.set_message(message);
                    r.edit_details().failure_message = message;
                    lost.push_back(std::move(r));
                });
            }
        }
    }
    // The new results are gathered apart and appended only at the end, so `results` does not
    // change while it is being scanned.
    std::move(lost.begin(), lost.end(), std::back_inserter(results));
}

}  // namespace quarn::run
