#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"
#include "run/runner.hpp"

namespace quarn::run {

// A failure that reaches no clause by its name may still have happened
// inside a clause's test: jest reports an afterAll() that threw inside a
// describe() as a failure of the whole file ("Test suite failed to run",
// jest-junit's "Test execution failure: could be caused by test hooks like
// 'afterAll'."), with the stack of the hook. Each failed or errored result
// of no clause whose text names a line of a handed javascript or typescript
// file (the first such place, "gen/shop/cart.test.js:3:26") is given to the
// clause of the innermost describe(), suite(), test() or it() around that
// line that is named after a clause; `test_dir` is where the files lie. A
// clause's failure whose first place lies in another clause's block, apart
// from its own (a timer that test left threw while this one ran: jest
// blames the test running then), is added as a failure of that clause too.
void settle_failures_inside_clause_tests(std::vector<TestResult>& results, std::span<const GeneratedTest> tests,
                                         const std::filesystem::path& test_dir, const ExpectedNameMap& names);

}  // namespace quarn::run
