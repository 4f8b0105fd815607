#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// What a JUnit XML text holds: the results of every root element, whether
// the last one was cut before its end tag, and why the text could not be
// read past some point (its results up to there stand).
struct JunitReading {
    std::vector<TestResult> results;
    std::optional<std::string> cut_short;   // "its report ends before </testsuites>"
    std::optional<std::string> unreadable;  // "text after the last XML element at line 9 column 1"
    // The names of the test suites that held no test case: gotestsum's
    // package whose test binary ran none of its tests.
    std::vector<std::string> empty_suites;
    // Passes, one for each suite named after a clause whose test cases
    // named after none all passed or were skipped, one at least passing:
    // node's suite of a test() with subtests, or of a describe(), has no
    // verdict of its own. They hold only in a run that exited with status 0,
    // where nothing failed, the test's own body included.
    std::vector<TestResult> passed_suites;
};

// Reads every root element of the text, one after the other; a test case
// with several outcomes takes the strictest (error, failure, skipped). Throws
// quarn::Error when the first document is not well-formed XML, or stops
// before any test case completed.
[[nodiscard]] JunitReading read_junit_xml(std::string_view text, const ExpectedNameMap& map);

// Reads the `testcase` elements of a JUnit XML document, in document order.
// Throws quarn::Error when the text is not well-formed XML. A document that
// simply stops between tags keeps the test cases completed before the cut;
// one that stops before any test case completed throws, as what it lost may
// have been a failure. Text that cannot be read after the first root
// element throws as well.
[[nodiscard]] std::vector<TestResult> parse_junit_xml(std::string_view text, const ExpectedNameMap& map);

// Why pytest's session ended early, from the banner pytest prints on its
// standard output when `pytest.exit()` ends it ("!!! _pytest.outcomes.Exit:
// done !!!"), whatever status it exits with: "pytest.exit() ended the
// session: done". None without that banner.
[[nodiscard]] std::optional<std::string> find_pytest_exit(std::string_view stdout_text);

// A test class pytest said on its standard output it did not collect
// ("PytestCollectionWarning: cannot collect test class 'TestCart' because it
// has a __init__ constructor (from: gen/test_cart.py)"): its tests never
// ran, whatever status pytest exits with.
struct UncollectedClass {
    std::string name;    // "TestCart"
    std::string from;    // the node it lies in: "gen/test_cart.py", "gen/test_cart.py::TestOuter"
    std::string reason;  // "__init__ constructor"
};
[[nodiscard]] std::vector<UncollectedClass> find_pytest_uncollected_classes(std::string_view stdout_text);

// Seconds of a `time` attribute as a duration; zero when the text is not a
// plain decimal number or is negative, not finite or too large.
[[nodiscard]] Duration parse_junit_time(std::string_view text);

}  // namespace quarn::run
