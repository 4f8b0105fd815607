#include "viewer/specs_document.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "common/error.hpp"
#include "common/json_writer.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "spec/walk.hpp"
#include "viewer/parallel.hpp"

namespace quarn::viewer {

using nlohmann::json;
using common::JsonLayout;
using common::JsonWriter;

json temporal_to_json(const std::optional<spec::Temporal>& temporal) {
    if (!temporal) return nullptr;
    if (temporal->is_invariant()) return json{{"kind", "invariant"}};
    return json{{"duration", common::format_duration(temporal->deadline)}, {"kind", "deadline"}};
}

namespace {

constexpr JsonLayout kCompact = JsonLayout::Compact;

void write_strings(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array(kCompact);
    for (const std::string& s : list) w.value(s);
    w.end_array();
}

void write_temporal(JsonWriter& w, const std::optional<spec::Temporal>& temporal) {
    if (!temporal) {
        w.value(nullptr);
    } else if (temporal->is_invariant()) {
        w.begin_object(kCompact).field("kind", "invariant").end_object();
    } else {
        w.begin_object(kCompact)
            .field("duration", common::format_duration(temporal->deadline))
            .field("kind", "deadline")
            .end_object();
    }
}

void write_proofs(JsonWriter& w, const ClauseProofs* proofs) {
    w.begin_object(kCompact);
    if (!proofs) {
        w.field("file", nullptr).key("tests").begin_array(kCompact).end_array();
    } else {
        w.field("file", common::path_text(proofs->file)).key("tests").begin_array(kCompact);
        for (const Proof& p : proofs->tests) {
            w.begin_object(kCompact)
                .field("code", p.code)
                .field("language", p.language)
                .field("name", p.name)
                .field("summary", p.summary)
                .end_object();
        }
        w.end_array();
    }
    w.end_object();
}

void write_clause(JsonWriter& w, const spec::Clause& clause, const ProofSources& proofs) {
    const std::string id = clause.id();
    w.begin_object(kCompact)
        .field("condition", clause.condition())
        .key("hints");
    write_strings(w, clause.hints());
    w.field("id", id).field("keyword", spec::keyword_name(clause.keyword)).key("otherwise").begin_array(kCompact);
    for (const spec::Clause& fallback : clause.otherwise()) write_clause(w, fallback, proofs);
    w.end_array().field("pending", clause.pending).key("proofs");
    if (auto it = proofs.index.find(id); it != proofs.index.end()) {
        write_proofs(w, &it->second);
    } else {
        const std::optional<ClauseProofs> found = proofs.fallback ? proofs.fallback(clause) : std::nullopt;
        write_proofs(w, found ? &*found : nullptr);
    }
    w.field("severity", spec::severity_name(clause.severity)).key("temporal");
    write_temporal(w, clause.temporal());
    w.field("text", clause.text()).end_object();
}

void write_section(JsonWriter& w, const spec::Section& section, const ProofSources& proofs) {
    w.begin_object(kCompact).key("clauses").begin_array(kCompact);
    for (const spec::Clause& clause : section.clauses) write_clause(w, clause, proofs);
    w.end_array()
        .field("depth", static_cast<unsigned>(section.depth))
        .field("prose", section.prose)
        .key("subsections")
        .begin_array(kCompact);
    for (const spec::Section& sub : section.subsections) write_section(w, sub, proofs);
    w.end_array().field("title", section.title).end_object();
}

void write_spec(JsonWriter& w, const spec::Spec& spec, const ProofSources& proofs) {
    const spec::Metadata& m = spec.metadata;
    w.begin_object(kCompact).key("metadata").begin_object(kCompact).field("context", m.context).key("requires");
    w.begin_array(kCompact);
    for (const spec::SpecRef& ref : m.requires_) {
        w.begin_object(kCompact)
            .field("anchor", ref.anchor)
            .field("label", ref.label)
            .field("path", common::path_text(ref.path))
            .end_object();
    }
    w.end_array().key("schemas");
    write_strings(w, m.schemas);
    w.key("sources");
    write_strings(w, m.sources);
    w.end_object().field("name", spec.name).key("sections").begin_array(kCompact);
    for (const spec::Section& section : spec.sections) write_section(w, section, proofs);
    w.end_array().field("source_path", common::path_text(spec.source_path)).end_object();
}

}  // namespace

namespace {

// The spec objects of a run of specs, comma-separated, and what they count.
void write_run(std::span<const spec::Spec> specs, const ProofSources& proofs, std::string& out, DocumentCounts& counts) {
    for (const spec::Spec& spec : specs) {
        for (const spec::WalkEvent& e : spec::SpecWalk(spec.sections)) {
            if (e.kind == spec::WalkEvent::Kind::EnterSection) ++counts.sections;
            if (!e.has_clause()) continue;
            ++counts.clauses;
            ++counts.by_keyword[static_cast<std::size_t>(e.clause->keyword)];
        }
    }
    JsonWriter w(out);
    for (const spec::Spec& spec : specs) {
        if (&spec != specs.data()) out += ',';
        write_spec(w, spec, proofs);
    }
}

// Closes the list of spec objects in `out` and writes the statistics.
void end_document(std::string& out, const DocumentCounts& counts, std::size_t specs, const ProofIndex& index) {
    out += R"(],"stats":)";
    JsonWriter w(out);
    w.begin_object(kCompact).key("by_keyword");
    // Keyword names in byte order, those without clauses left out.
    std::vector<std::pair<std::string_view, std::size_t>> by_name;
    for (std::size_t k = 0; k < counts.by_keyword.size(); ++k) {
        if (counts.by_keyword[k] != 0) {
            by_name.emplace_back(spec::keyword_name(static_cast<spec::Keyword>(k)), counts.by_keyword[k]);
        }
    }
    std::sort(by_name.begin(), by_name.end());
    w.begin_object(kCompact);
    for (const auto& [name, n] : by_name) w.field(name, n);
    w.end_object()
        .field("clauses_with_proofs", index.size())
        .field("total_clauses", counts.clauses)
        .field("total_proofs", count_proofs(index))
        .field("total_sections", counts.sections)
        .field("total_specs", specs)
        .end_object();
    out += '}';
}

constexpr std::string_view kDocumentStart = R"({"specs":[)";

}  // namespace

std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofSources& proofs) {
    std::string out(kDocumentStart);
    DocumentCounts counts;
    write_run(specs, proofs, out, counts);
    end_document(out, counts, specs.size(), proofs.index);
    return out;
}

SpecsDocumentBuilder::SpecsDocumentBuilder() : out_(kDocumentStart) {}

void SpecsDocumentBuilder::add(std::size_t k, const spec::Spec& spec, const ProofSources& proofs) {
    Part* part = nullptr;
    {
        std::lock_guard lock(mutex_);
        while (parts_.size() <= k) parts_.emplace_back();
        part = &parts_[k];
    }
    write_run(std::span(&spec, 1), proofs, part->json, part->counts);
    order_.ready(k, [this](std::size_t next) {
        Part* due = nullptr;
        {
            std::lock_guard lock(mutex_);
            due = &parts_[next];
        }
        if (next != 0) out_ += ',';
        out_ += due->json;
        std::string().swap(due->json);
        counts_.sections += due->counts.sections;
        counts_.clauses += due->counts.clauses;
        for (std::size_t w = 0; w < counts_.by_keyword.size(); ++w) counts_.by_keyword[w] += due->counts.by_keyword[w];
    });
}

std::string SpecsDocumentBuilder::finish(const ProofIndex& index) {
    const std::size_t specs = order_.done();
    if (specs != parts_.size()) throw Error("specs document: a spec was never written");
    end_document(out_, counts_, specs, index);
    return std::move(out_);
}

std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofIndex& index,
                                const std::function<ProofFallback()>& make_fallback, std::size_t workers) {
    // Runs smaller than a worker's share, so that workers slowed down by
    // other work on the machine hold up the rest less.
    const std::vector<std::size_t> run_start = spec_runs(specs, 3 * workers);
    SpecsDocumentBuilder builder;
    run_tasks(run_start.size() - 1, workers, [&](std::size_t r) {
        const ProofSources proofs{index, make_fallback ? make_fallback() : ProofFallback()};
        for (std::size_t k = run_start[r]; k < run_start[r + 1]; ++k) builder.add(k, specs[k], proofs);
    });
    return builder.finish(index);
}

}  // namespace quarn::viewer
