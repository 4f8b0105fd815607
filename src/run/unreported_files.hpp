#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/formats/junit_xml.hpp"
#include "run/name_map.hpp"
#include "run/result.hpp"
#include "run/runner.hpp"

namespace quarn::run {

// The test's content: its own, or read again into `buffer` from the file it
// was left in (empty when that file cannot be read now).
[[nodiscard]] std::string_view generated_content(const GeneratedTest& test, std::string& buffer);

// Hands `found` the clause id of each word of `text` that names a clause's
// test, as the runner would report it.
void for_each_clause_named_in(std::string_view text, const ExpectedNameMap& names,
                              const std::function<void(std::string_view clause_id)>& found);

// What the runner reported of whole files, in place of their tests. A test
// file whose process ends before it reports anything (a test that calls
// process.exit(0)) is one point of `node --test` (one test case in its JUnit
// report), named by its path and passing; a Go package whose test binary
// runs none of its tests (a TestMain that exits without m.Run) is a suite of
// no test cases in gotestsum's report. The runner exits 0 either way.
struct WholeFileReports {
    std::vector<std::string> files;  // names that may be a test file's path
    std::vector<std::string> units;  // names that may be a test file's path, directory or package
};

// Why the run was cut short, when a name in `reports` is a handed test file
// (or its directory) that holds tests of clauses by name and not one of
// those clauses has a result: "gen/shop/cart.test.js reported none of its
// tests". `test_dir` and `working_dir` are where the files lie and where the
// runner started.
[[nodiscard]] std::optional<std::string> find_file_without_its_tests(std::span<const GeneratedTest> tests,
                                                                     const std::filesystem::path& test_dir,
                                                                     const std::filesystem::path& working_dir,
                                                                     const WholeFileReports& reports,
                                                                     const std::vector<TestResult>& results,
                                                                     const ExpectedNameMap& names);

// pytest reports a test module it skipped while importing it (a module-level
// pytest.skip, pytest.importorskip) as one skipped entry named by the
// module's dotted path ("gen.shop.checkout_test"), in place of its tests.
// Each clause whose test such a handed file holds and that has no result of
// its own is given the entry's skip; the entries so spread are dropped.
void spread_skipped_modules(std::span<const GeneratedTest> tests, std::vector<TestResult>& results,
                            const ExpectedNameMap& names);

// A test skipped whole reports none of the tests inside it: node's
// describe() (`skipped_suites`, which are no results) or test() skipped by
// its point alone, go's test skipped before its subtests ran. Each skipped
// result of no clause, and each of those suites, is given to every clause
// whose test a handed javascript or typescript file holds inside a
// describe(), suite(), test() or it() of that title, or a go file inside a
// test function of that name, and that has no result of its own. Titles and
// names are compared as a result of no clause spells them.
void spread_skips_of_no_clause(std::span<const GeneratedTest> tests, std::vector<TestResult>& results,
                               const ExpectedNameMap& names, const std::vector<TestResult>& skipped_suites);

// The tests inside test classes pytest did not collect never ran: each
// clause whose test such a class of a handed file holds, and that has no
// result, is given an Errored one that says why.
void lose_tests_of_uncollected_classes(std::span<const GeneratedTest> tests, std::vector<TestResult>& results,
                                       const ExpectedNameMap& names, const std::vector<UncollectedClass>& classes);

}  // namespace quarn::run
