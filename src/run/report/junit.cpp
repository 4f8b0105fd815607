#include "run/report/junit.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/utf8.hpp"
#include "run/report/report_common.hpp"

namespace quarn::run {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_forbidden(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

std::string seconds_text(double seconds) { return format_fixed(seconds, 3); }

void test_case_open(std::string& out, std::string_view classname, const spec::Clause& clause, std::string_view time) {
    out += "    <testcase classname=\"";
    out += classname;
    out += "\" name=\"";
    out += xml_escape(std::string(spec::to_text(clause.keyword)) + " " + std::string(clause.text()));
    out += "\" time=\"";
    out += time;
    out += "\">\n";
    out += "      <properties>\n";
    out += "        <property name=\"keyword\" value=\"";
    out += xml_escape(spec::to_text(clause.keyword));
    out += "\" />\n";
    out += "        <property name=\"severity\" value=\"";
    out += xml_escape(severity_text(clause.keyword));
    out += "\" />\n";
    out += "        <property name=\"clause_id\" value=\"";
    out += xml_escape(clause.id());
    out += "\" />\n";
}

void outcome_line(std::string& out, std::string_view element, std::string_view text) {
    const std::string escaped = xml_escape(text);
    out += "      <";
    out += element;
    out += " message=\"";
    out += escaped;
    out += "\">";
    out += escaped;
    out += "</";
    out += element;
    out += ">\n";
}

// The failure or error line of a result that did not pass; nothing for the
// others.
void outcome_lines(std::string& out, const TestResult& r) {
    switch (r.status) {
        case TestStatus::Passed: break;
        case TestStatus::Failed:
            outcome_line(out, "failure",
                         r.details().failure_message ? *r.details().failure_message
                         : r.message()               ? *r.message()
                                                     : std::string("test failed"));
            break;
        case TestStatus::Errored:
            outcome_line(out, "error", r.message() ? *r.message() : std::string("test errored"));
            break;
        case TestStatus::Skipped: out += "      <skipped />\n"; break;
    }
}

void render_suite(std::string& out, const spec::Spec& spec, const ResultIndex& index, ShownResults& shown) {
    const std::vector<const spec::Clause*> clauses = collect_report_clauses(spec);

    std::string id;  // each clause's identifier in turn, for its lookups
    std::size_t next = 0;
    const auto result_of = [&](const spec::Clause& c) {
        id.clear();
        c.append_id(id);
        return index.find(id, next);
    };
    std::uint64_t tests = 0;
    std::uint64_t failures = 0;
    std::uint64_t errors = 0;
    std::uint64_t skipped = 0;
    double time = 0;
    for (const spec::Clause* c : clauses) {
        if (c->pending) {
            tests += 1;
            skipped += 1;
            continue;
        }
        const TestResult* r = result_of(*c);
        if (r == nullptr) continue;
        shown.found(next);
        tests += 1;
        time += r->duration.as_secs_f64();
        switch (r->status) {
            case TestStatus::Failed: failures += 1; break;
            case TestStatus::Errored: errors += 1; break;
            case TestStatus::Skipped: skipped += 1; break;
            case TestStatus::Passed: break;
        }
    }

    const std::string name = xml_escape(spec.name);
    out += "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" + seconds_text(time) + "\">\n";

    for (const spec::Clause* c : clauses) {
        if (c->pending) {
            test_case_open(out, name, *c, "0.000");
            out += "        <property name=\"pending\" value=\"true\" />\n";
            out += "      </properties>\n";
            out += "      <skipped message=\"pending\" />\n";
            out += "    </testcase>\n";
            continue;
        }
        const TestResult* r = result_of(*c);
        if (r == nullptr) continue;
        test_case_open(out, name, *c, seconds_text(r->duration.as_secs_f64()));
        out += "      </properties>\n";
        outcome_lines(out, *r);
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n";
}

// The failed and errored results no clause shows, as the suite "unmatched":
// one test case each, named by the result's identifier.
void render_unmatched_suite(std::string& out, const std::vector<const TestResult*>& unmatched) {
    std::uint64_t failures = 0;
    std::uint64_t errors = 0;
    double time = 0;
    for (const TestResult* r : unmatched) {
        (r->status == TestStatus::Failed ? failures : errors) += 1;
        time += r->duration.as_secs_f64();
    }
    out += "  <testsuite name=\"unmatched\" tests=\"" + std::to_string(unmatched.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"0\" time=\"" +
           seconds_text(time) + "\">\n";
    for (const TestResult* r : unmatched) {
        const std::string_view id = r->clause_id;
        out += "    <testcase classname=\"unmatched\" name=\"";
        out += xml_escape(id.empty() ? std::string_view("(no clause identifier)") : id);
        out += "\" time=\"";
        out += seconds_text(r->duration.as_secs_f64());
        out += "\">\n";
        outcome_lines(out, *r);
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n";
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string repaired;
    if (!common::is_valid_utf8(text)) {
        repaired = common::decode_utf8_lossy(text);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Valid UTF-8 from here: multi-byte sequences are copied byte by byte,
    // except U+FFFE and U+FFFF (EF BF BE, EF BF BF).
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '\'': out += "&apos;"; continue;
            default: break;
        }
        if (c < 0x20 && is_forbidden(c)) {
            out += kReplacement;
        } else if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            out += kReplacement;
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string render_junit_report(const RunResult& run, const std::vector<spec::Spec>& specs) {
    const ResultIndex index = build_result_index(run.results);
    ShownResults shown(index);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (const spec::Spec& spec : specs) render_suite(out, spec, index, shown);
    if (const auto unmatched = shown.unshown_failures(run.results); !unmatched.empty()) {
        render_unmatched_suite(out, unmatched);
    }
    out += "</testsuites>\n";
    return out;
}

void write_junit_report(const RunResult& run, const std::vector<spec::Spec>& specs, const std::filesystem::path& path) {
    const std::string text = render_junit_report(run, specs);
    try {
        common::write_file(path, text);
    } catch (const std::exception& e) {
        throw Error(fmt::format("failed to write {}: {}", common::path_text(path), e.what()));
    }
}

}  // namespace quarn::run
