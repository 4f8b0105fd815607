/*
 * Checks that `cli::report_options` carries the color choice and the quiet flag from a parsed
 * `Cli` into `run::ReportOptions`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/helpers.hpp"

namespace {

using namespace quarn;

// Quiet is true only with Never, so both quiet values are seen alongside different color choices.
TEST(ReportOptions, QuietAndEachColorChoiceCarriedOver) {
    for (const run::ColorChoice given : {run::ColorChoice::Auto, run::ColorChoice::Always, run::ColorChoice::Never}) {
        cli::Cli c;
        c.color = given;
        c.quiet = given == run::ColorChoice::Never;
        const run::ReportOptions options = cli::report_options(c);
        EXPECT_EQ(options.color, given);
        EXPECT_EQ(options.quiet, c.quiet);
    }
}

}  // namespace
