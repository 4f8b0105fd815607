#include "viewer/specs_document.hpp"

#include <map>

#include "common/path_text.hpp"
#include "common/time.hpp"
#include "spec/walk.hpp"

namespace quarn::viewer {

using nlohmann::json;

json temporal_to_json(const std::optional<spec::Temporal>& temporal) {
    if (!temporal) return nullptr;
    if (temporal->is_invariant()) return json{{"kind", "invariant"}};
    return json{{"duration", common::format_duration(temporal->deadline)}, {"kind", "deadline"}};
}

json proof_to_json(const Proof& proof) {
    return json{{"code", proof.code}, {"language", proof.language}, {"name", proof.name}, {"summary", proof.summary}};
}

json spec_ref_to_json(const spec::SpecRef& ref) {
    return json{{"anchor", ref.anchor ? json(*ref.anchor) : json(nullptr)},
                {"label", ref.label},
                {"path", common::path_text(ref.path)}};
}

namespace {

std::string_view severity_name(spec::Severity severity) {
    switch (severity) {
        case spec::Severity::Required: return "Required";
        case spec::Severity::Recommended: return "Recommended";
        case spec::Severity::Optional: return "Optional";
        case spec::Severity::NegativeConfirmation: return "NegativeConfirmation";
    }
    return "Required";
}

json proofs_to_json(const ClauseProofs* proofs) {
    if (!proofs) return json{{"file", nullptr}, {"tests", json::array()}};
    json tests = json::array();
    for (const Proof& p : proofs->tests) tests.push_back(proof_to_json(p));
    return json{{"file", common::path_text(proofs->file)}, {"tests", std::move(tests)}};
}

json strings(const std::vector<std::string>& list) {
    json out = json::array();
    for (const auto& s : list) out.push_back(s);
    return out;
}

struct Counts {
    std::size_t sections = 0;
    std::size_t clauses = 0;
    std::map<std::string, std::size_t> by_keyword;
};

// Sections at any depth; clauses with their direct fallbacks.
void count(const spec::Spec& spec, Counts& counts) {
    for (const spec::WalkEvent& e : spec::SpecWalk(spec.sections)) {
        if (e.kind == spec::WalkEvent::Kind::EnterSection) ++counts.sections;
        if (!e.has_clause()) continue;
        ++counts.clauses;
        ++counts.by_keyword[std::string(spec::keyword_name(e.clause->keyword))];
    }
}

}  // namespace

json clause_to_json(const spec::Clause& clause, const ProofSources& proofs) {
    json fallbacks = json::array();
    for (const spec::Clause& fallback : clause.otherwise) fallbacks.push_back(clause_to_json(fallback, proofs));
    json proof_json;
    if (auto it = proofs.index.find(clause.id); it != proofs.index.end()) {
        proof_json = proofs_to_json(&it->second);
    } else if (proofs.fallback) {
        const std::optional<ClauseProofs> found = proofs.fallback(clause);
        proof_json = proofs_to_json(found ? &*found : nullptr);
    } else {
        proof_json = proofs_to_json(nullptr);
    }
    return json{{"condition", clause.condition ? json(*clause.condition) : json(nullptr)},
                {"hints", strings(clause.hints)},
                {"id", clause.id},
                {"keyword", spec::keyword_name(clause.keyword)},
                {"otherwise", std::move(fallbacks)},
                {"pending", clause.pending},
                {"proofs", std::move(proof_json)},
                {"severity", severity_name(clause.severity)},
                {"temporal", temporal_to_json(clause.temporal)},
                {"text", clause.text}};
}

json section_to_json(const spec::Section& section, const ProofSources& proofs) {
    json clauses = json::array();
    for (const spec::Clause& clause : section.clauses) clauses.push_back(clause_to_json(clause, proofs));
    json subsections = json::array();
    for (const spec::Section& sub : section.subsections) subsections.push_back(section_to_json(sub, proofs));
    return json{{"clauses", std::move(clauses)},
                {"depth", section.depth},
                {"prose", section.prose},
                {"subsections", std::move(subsections)},
                {"title", section.title}};
}

json spec_to_json(const spec::Spec& spec, const ProofSources& proofs) {
    json requires_list = json::array();
    for (const spec::SpecRef& ref : spec.metadata.requires_) requires_list.push_back(spec_ref_to_json(ref));
    json metadata{{"context", spec.metadata.context ? json(*spec.metadata.context) : json(nullptr)},
                  {"requires", std::move(requires_list)},
                  {"schemas", strings(spec.metadata.schemas)},
                  {"sources", strings(spec.metadata.sources)}};
    json sections = json::array();
    for (const spec::Section& section : spec.sections) sections.push_back(section_to_json(section, proofs));
    return json{{"metadata", std::move(metadata)},
                {"name", spec.name},
                {"sections", std::move(sections)},
                {"source_path", common::path_text(spec.source_path)}};
}

json build_specs_response(const std::vector<spec::Spec>& specs, const ProofSources& proofs) {
    Counts counts;
    for (const spec::Spec& spec : specs) count(spec, counts);
    json list = json::array();
    for (const spec::Spec& spec : specs) list.push_back(spec_to_json(spec, proofs));
    json by_keyword = json::object();
    for (const auto& [name, n] : counts.by_keyword) by_keyword[name] = n;
    return json{{"specs", std::move(list)},
                {"stats",
                 {{"by_keyword", std::move(by_keyword)},
                  {"clauses_with_proofs", proofs.index.size()},
                  {"total_clauses", counts.clauses},
                  {"total_proofs", count_proofs(proofs.index)},
                  {"total_sections", counts.sections},
                  {"total_specs", specs.size()}}}};
}

}  // namespace quarn::viewer
