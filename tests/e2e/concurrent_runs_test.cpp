// Two quarn runs at once on one project, with the real test tools: each
// run's verdict is made of its own command's results only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "e2e_util.hpp"
#include "tool_project.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;

// Waits up to a minute for `path` to appear.
bool appears(const fs::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// pytest writes its JUnit report to a fixed file of the project. The first
// run's pytest dies before writing it, after the second run has had time to
// write its own there: the first run must not take the second's passes for
// its results.
TEST(ConcurrentRuns, ARunNeverReadsTheReportAnotherRunWroteToTheSharedOutputFile) {
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n"
                  "command = \"pytest -p no:cacheprovider --junit-xml=report.xml -v {test_dir}\"\n"
                  "output_path = \"report.xml\"\n");
    p.write("specs/cart.quarn.md", "# Cart\n\n## Totals\n\n- **MUST** add items\n- **MUST** remove items\n");
    // Only the first run finds "first": it waits until the shared report is
    // there (or five seconds) and then kills its own pytest.
    p.write("first", "");
    p.write("quarn-gen/cart/totals_test.py",
            "import os, signal, time\n\n"
            "def test_cart__totals__must_add_items():\n"
            "    try:\n        os.remove('first')\n    except FileNotFoundError:\n        return\n"
            "    open('first_running', 'w').close()\n"
            "    for _ in range(50):\n"
            "        if os.path.exists('report.xml'):\n            break\n"
            "        time.sleep(0.1)\n"
            "    os.kill(os.getpid(), signal.SIGKILL)\n\n"
            "def test_cart__totals__must_remove_items():\n    pass\n");

    auto first = std::async(std::launch::async, [&] { return p.run({"run", "--json"}); });
    ASSERT_TRUE(appears(p.root() / "first_running"));
    auto second = std::async(std::launch::async, [&] { return p.run({"run", "--json"}); });
    const RunResult a = first.get();
    const RunResult b = second.get();

    EXPECT_EQ(a.status, 1) << a.err;
    const auto a_outcomes = p.outcomes(a);
    const auto it = a_outcomes.find("cart::totals::must_add_items");
    ASSERT_NE(it, a_outcomes.end()) << a.out;
    EXPECT_NE(it->second.status, "passed") << "the test killed its runner in this run\n" << a.out;
    EXPECT_EQ(b.status, 0) << b.err;
    expect_verdicts(p.outcomes(b), b.err,
                    {{"cart::totals::must_add_items", "passed"}, {"cart::totals::must_remove_items", "passed"}});
}

}  // namespace
}  // namespace quarn::e2e
