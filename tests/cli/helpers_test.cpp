#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/helpers.hpp"

namespace {

using namespace quarn;

TEST(ReportOptions, QuietAndEachColorChoiceCarriedOver) {
    const std::pair<cli::ColorChoice, run::ColorChoice> cases[] = {
        {cli::ColorChoice::Auto, run::ColorChoice::Auto},
        {cli::ColorChoice::Always, run::ColorChoice::Always},
        {cli::ColorChoice::Never, run::ColorChoice::Never},
    };
    for (const auto& [given, expected] : cases) {
        cli::Cli c;
        c.color = given;
        c.quiet = given == cli::ColorChoice::Never;
        const run::ReportOptions options = cli::report_options(c);
        EXPECT_EQ(options.color, expected);
        EXPECT_EQ(options.quiet, c.quiet);
    }
}

}  // namespace
