/*
 * Renders a run as the JSON report. render_json_report builds one result index over run.results,
 * and a ShownResults and a ReportCounts that every spec_entry call fills in: each clause that is
 * not pending looks up its result, marks that entry as shown and adds it to the counts. Only after
 * all specs does the "unmatched" array ask ShownResults for the failed and errored results still
 * unmarked, and it adds them to the counts. That order is why the summary is written last.
 */
#include "run/report/json.hpp"

#include "common/json_writer.hpp"
#include "common/utf8.hpp"
#include "run/report/report_common.hpp"

namespace quarn::run {

namespace {

std::string_view status_text(TestStatus status) {
    switch (status) {
        case TestStatus::Passed: return "passed";
        case TestStatus::Failed: return "failed";
        case TestStatus::Errored: return "errored";
        case TestStatus::Skipped: return "skipped";
    }
    // Reached only by a value outside the four enumerators.
    return "passed";
}

void clause_entry(common::JsonWriter& w, const spec::Clause& c, const TestResult* r) {
    w.begin_object();
    w.field("clause_id", c.id());
    w.field("keyword", spec::to_text(c.keyword));
    w.field("severity", severity_text(c.keyword));
    // A pending clause is reported without a result: status "pending", a null message and zero
    // duration.
    if (r == nullptr) {
        w.field("status", "pending");
        w.field("message", nullptr);
        w.field("duration_ms", 0.0);
        w.field("pending", true);
    } else {
        w.field("status", status_text(r->status));
        w.field("message", result_text(*r));
        w.field("duration_ms", duration_ms(r->duration));
        // These two fields appear only when the result's details hold them.
        if (r->details().iterations) w.field("iterations", *r->details().iterations);
        if (r->details().measured_duration)
            w.field("measured_duration_ms", duration_ms(*r->details().measured_duration));
    }
    w.end_object();
}

void spec_entry(common::JsonWriter& w, const spec::Spec& spec, const ResultIndex& index, ShownResults& shown,
                ReportCounts& summary) {
    w.begin_object();
    w.field("name", spec.name);
    w.field("source_path", common::decode_utf8_lossy(spec.source_path.native()));
    w.key("results").begin_array();
    // Reused for every clause, so the buffer is not allocated again for each identifier.
    std::string id;  // each clause's identifier in turn, for its lookup
    // Handed to each index.find and then to shown.found, which marks the entry it names as shown.
    std::size_t next = 0;
    for (const spec::Clause* c : collect_report_clauses(spec)) {
        const TestResult* r = nullptr;
        if (c->pending) {
            summary.pending += 1;
        } else {
            id.clear();
            c->append_id(id);
            r = index.find(id, next);
            // A clause that is neither pending nor matched by a result is left out of the report
            // and out of the counts.
            if (r == nullptr) continue;
            shown.found(next);
            summary.add(c->keyword, r->status);
        }
        clause_entry(w, *c, r);
    }
    w.end_array();
    w.end_object();
}

}  // namespace

std::string render_json_report(const RunResult& run, const std::vector<spec::Spec>& specs) {
    const ResultIndex index = build_result_index(run.results);
    ShownResults shown(index);
    ReportCounts summary;
    std::string out;
    // Reserves about 256 bytes per result up front.
    out.reserve(256 + run.results.size() * 256);

    common::JsonWriter w(out);
    w.begin_object();
    w.key("specs").begin_array();
    for (const spec::Spec& s : specs) spec_entry(w, s, index, shown, summary);
    w.end_array();

    // Failures no clause shows count in the summary as well: a run that
    // fails never reads as one without a failure.
    w.key("unmatched").begin_array();
    // unshown_failures returns only Failed or Errored results, so the ternary below covers every
    // case.
    for (const TestResult* r : shown.unshown_failures(run.results)) {
        (r->status == TestStatus::Failed ? summary.failed : summary.errored) += 1;
        w.begin_object();
        w.field("name", r->clause_id.view());
        w.field("status", status_text(r->status));
        w.field("message", result_text(*r));
        w.end_object();
    }
    w.end_array();

    w.key("summary").begin_object();
    w.field("passed", summary.passed);
    w.field("failed", summary.failed);
    w.field("errored", summary.errored);
    w.field("skipped", summary.skipped);
    w.field("pending", summary.pending);
    w.field("must_total", summary.must_total);
    w.field("must_passed", summary.must_passed);
    w.field("must_coverage_pct", summary.must_coverage_pct());
    w.end_object();

    w.field("total_duration_ms", duration_ms(run.total_duration));
    w.end_object();
    return out;
}

}  // namespace quarn::run
