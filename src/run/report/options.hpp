#pragma once

// What the command line hands the terminal report.
namespace quarn::run {

enum class ColorChoice { Auto, Always, Never };

struct ReportOptions {
    bool quiet = false;  // accepted; the report is the same either way
    ColorChoice color = ColorChoice::Auto;
};

}  // namespace quarn::run
