// Verdicts in shapes where the real tool reports a test under a name or in a
// place that is not the clause's own test name: go's numbered duplicate
// subtests. Each clause shows what its test did, never a pass it did not
// earn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.hpp"
#include "tool_project.hpp"

namespace quarn::e2e {
namespace {

using ::testing::HasSubstr;

// go numbers a subtest named like an earlier one of its parent ("#01"): a
// failure there is the clause's, which must not show passed.
TEST(VerdictShapes, GoDuplicateSubtestNamesReachTheirClause) {
    ToolProject p("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    write_go_module(p);
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/cart_test.go",
            "package shop_test\n\nimport \"testing\"\n\n"
            "func TestCart(t *testing.T) {\n"
            "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) {})\n"
            "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) { t.Fatal(\"second pass lost it\") })\n"
            "\tt.Run(\"test_shop__cart__should_remember_the_cart\", func(t *testing.T) {})\n"
            "\tt.Run(\"test_shop__cart__should_remember_the_cart\", func(t *testing.T) {\n"
            "\t\tt.Run(\"reload\", func(t *testing.T) { t.Fatal(\"forgotten on reload\") })\n\t})\n"
            "}\n\n"
            "func Test_shop__checkout__must_take_payment(t *testing.T) {}\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto outcomes = p.outcomes(r);
    expect_verdicts(outcomes, r.err,
                    {{"shop::cart::must_add_items", "failed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_EQ(r.err.find("match no clause"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quarn::e2e
