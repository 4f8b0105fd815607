#include "run/report/json.hpp"

#include <cstdint>
#include <optional>

#include "common/utf8.hpp"
#include "run/json_text.hpp"
#include "run/report/report_common.hpp"

namespace quarn::run {

namespace {

const char* status_text(TestStatus status) {
    switch (status) {
        case TestStatus::Passed: return "passed";
        case TestStatus::Failed: return "failed";
        case TestStatus::Errored: return "errored";
        case TestStatus::Skipped: return "skipped";
    }
    return "passed";
}

// Writes the members of one object, each on its own line, with the commas
// and indentation of pretty JSON.
class ObjectWriter {
public:
    ObjectWriter(std::string& out, std::size_t indent) : out_(out), indent_(indent) { out_ += "{"; }

    void key(std::string_view name) {
        out_ += first_ ? "\n" : ",\n";
        first_ = false;
        out_.append(indent_ + 2, ' ');
        append_json_string(out_, name);
        out_ += ": ";
    }
    void string(std::string_view name, std::string_view value) {
        key(name);
        append_json_string(out_, value);
    }
    void optional_string(std::string_view name, const std::optional<std::string>& value) {
        key(name);
        if (value) {
            append_json_string(out_, *value);
        } else {
            out_ += "null";
        }
    }
    void number(std::string_view name, std::uint64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    void real(std::string_view name, double value) {
        key(name);
        out_ += format_json_double(value);
    }
    void boolean(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
    }
    void close() {
        if (!first_) {
            out_ += '\n';
            out_.append(indent_, ' ');
        }
        out_ += '}';
    }

private:
    std::string& out_;
    std::size_t indent_;
    bool first_ = true;
};

void clause_entry(std::string& out, std::size_t indent, const spec::Clause& c, const TestResult* r) {
    ObjectWriter o(out, indent);
    o.string("clause_id", c.id);
    o.string("keyword", spec::keyword_label(c.keyword));
    o.string("severity", severity_text(c.keyword));
    if (r == nullptr) {
        o.string("status", "pending");
        o.optional_string("message", std::nullopt);
        o.real("duration_ms", 0.0);
        o.boolean("pending", true);
    } else {
        o.string("status", status_text(r->status));
        o.optional_string("message", r->message ? r->message : r->details.failure_message);
        o.real("duration_ms", duration_ms(r->duration));
        if (r->details.iterations) o.number("iterations", *r->details.iterations);
        if (r->details.measured_duration) {
            o.real("measured_duration_ms", duration_ms(*r->details.measured_duration));
        }
    }
    o.close();
}

void spec_entry(std::string& out, const spec::Spec& spec, const ResultIndex& index, ReportCounts& summary) {
    constexpr std::size_t kIndent = 4;
    ObjectWriter o(out, kIndent);
    o.string("name", spec.name);
    o.string("source_path", common::decode_utf8_lossy(spec.source_path.native()));
    o.key("results");

    bool any = false;
    for (const spec::Clause* c : collect_report_clauses(spec)) {
        const TestResult* r = nullptr;
        if (c->pending) {
            summary.pending += 1;
        } else {
            r = find_result(index, c->id);
            if (r == nullptr) continue;
            summary.add(c->keyword, r->status);
        }
        out += any ? ",\n" : "[\n";
        any = true;
        out.append(kIndent + 4, ' ');
        clause_entry(out, kIndent + 4, *c, r);
    }
    if (any) {
        out += '\n';
        out.append(kIndent + 2, ' ');
        out += ']';
    } else {
        out += "[]";
    }
    o.close();
}

}  // namespace

std::string render_json_report(const RunResult& run, const std::vector<spec::Spec>& specs) {
    const ResultIndex index = build_result_index(run.results);
    ReportCounts summary;
    std::string out;
    out.reserve(256 + run.results.size() * 256);

    ObjectWriter doc(out, 0);
    doc.key("specs");
    if (specs.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (i > 0) out += ",\n";
            out += "    ";
            spec_entry(out, specs[i], index, summary);
        }
        out += "\n  ]";
    }

    doc.key("summary");
    ObjectWriter s(out, 2);
    s.number("passed", summary.passed);
    s.number("failed", summary.failed);
    s.number("errored", summary.errored);
    s.number("skipped", summary.skipped);
    s.number("pending", summary.pending);
    s.number("must_total", summary.must_total);
    s.number("must_passed", summary.must_passed);
    s.real("must_coverage_pct", summary.must_coverage_pct());
    s.close();

    doc.real("total_duration_ms", duration_ms(run.total_duration));
    doc.close();
    return out;
}

}  // namespace quarn::run
