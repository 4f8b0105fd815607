#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run/result.hpp"
#include "spec/model.hpp"

namespace quarn::run {

// Escapes the five XML special characters ("&" first, so entities are not
// escaped twice) and replaces what XML 1.0 forbids (C0 controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF; invalid UTF-8) with
// U+FFFD, so a readable file comes out whatever a test tool printed.
[[nodiscard]] std::string xml_escape(std::string_view text);

// The JUnit XML document: one suite per spec, one test case per clause that
// is pending or has a result; then, when there are any, the failed and
// errored results no clause shows as the test cases of a suite "unmatched".
[[nodiscard]] std::string render_junit_report(const RunResult& run, const std::vector<spec::Spec>& specs);

// Writes the document to `path` (created or truncated; parent directories are
// not created). Throws quarn::Error with the system's text on failure.
void write_junit_report(const RunResult& run, const std::vector<spec::Spec>& specs, const std::filesystem::path& path);

}  // namespace quarn::run
