/*
 * Turns a SpecResult into indented text. A failure gives one "error" line per error; a success
 * gives the name and metadata lines, then each section with its clauses and then its subsections,
 * with fallbacks nested two spaces deeper under their clause. quote escapes only the double quote,
 * backslash, LF, CR and tab, and passes all other bytes through unchanged.
 */
#pragma once

// A stable text form of a parse result for golden files: every field of every
// record, strings quoted with escapes so blanks and line feeds are visible.

#include <string>

#include "spec/model.hpp"

namespace quarn::spec::testing {

inline std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Empty when there is no temporal, so the keyword line just ends. A deadline prints seconds and
// nanoseconds, as 1s+500000000ns for 1500ms.
inline std::string temporal_text(const std::optional<Temporal>& t) {
    if (!t) return "";
    if (t->is_invariant()) return " temporal=invariant";
    return " temporal=deadline:" + std::to_string(t->deadline.secs) + "s+" + std::to_string(t->deadline.nanos) + "ns";
}

inline void dump_clause(std::string& out, const Clause& c, const std::string& indent) {
    out += indent + "clause " + c.id() + "\n";
    // Severity is printed as its integer value, so reordering that enum changes every golden file.
    out += indent + "  keyword=" + std::string(to_text(c.keyword)) +
           " severity=" + std::to_string(static_cast<int>(c.severity)) +
           " line=" + std::to_string(c.source_location().line) + " hash=" + c.content_hash.str() +
           (c.pending ? " pending" : "") + temporal_text(c.temporal()) + "\n";
    out += indent + "  text=" + quote(c.text()) + "\n";
    if (c.condition()) out += indent + "  condition=" + quote(*c.condition()) + "\n";
    for (const auto& h : c.hints()) out += indent + "  hint=" + quote(h) + "\n";
    for (const auto& o : c.otherwise()) dump_clause(out, o, indent + "  ");
}

inline void dump_section(std::string& out, const Section& s, const std::string& indent) {
    out += indent + "section " + std::to_string(s.depth) + " " + quote(s.title) + "\n";
    // The prose line is left out when the prose is empty; condition and hint lines appear only
    // when present.
    if (!s.prose.empty()) out += indent + "  prose=" + quote(s.prose) + "\n";
    for (const auto& c : s.clauses) dump_clause(out, c, indent + "  ");
    for (const auto& sub : s.subsections) dump_section(out, sub, indent + "  ");
}

inline std::string dump(const SpecResult<Spec>& result) {
    std::string out;
    if (!result) {
        for (const auto& e : result.error()) out += "error " + e.to_string() + "\n";
        return out;
    }
    const Spec& spec = *result;
    out += "name=" + quote(spec.name) + "\n";
    if (spec.metadata.context) out += "context=" + quote(*spec.metadata.context) + "\n";
    for (const auto& s : spec.metadata.sources) out += "source=" + quote(s) + "\n";
    for (const auto& s : spec.metadata.schemas) out += "schema=" + quote(s) + "\n";
    // Each requirement prints label and path, and an anchor only when it has one.
    for (const auto& r : spec.metadata.requires_) {
        out += "requires label=" + quote(r.label) + " path=" + quote(r.path.native()) +
               (r.anchor ? " anchor=" + quote(*r.anchor) : std::string()) + "\n";
    }
    for (const auto& s : spec.sections) dump_section(out, s, "");
    return out;
}

}  // namespace quarn::spec::testing
