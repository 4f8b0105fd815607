#include "cli/commands/helpers.hpp"

#include "common/error.hpp"
#include "common/unicode.hpp"

namespace quarn::cli {
namespace {

// Splits at every occurrence of `separator`; empty parts are kept.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

template <class Match>
const spec::Clause* find_clause(const std::vector<spec::Section>& sections, const Match& match) {
    for (const spec::Section& section : sections) {
        for (const spec::Clause& clause : section.clauses) {
            if (match(clause)) return &clause;
            for (const spec::Clause& fallback : clause.otherwise) {
                if (match(fallback)) return &fallback;
            }
        }
        if (const spec::Clause* found = find_clause(section.subsections, match)) return found;
    }
    return nullptr;
}

void collect_severities(const std::vector<spec::Section>& sections,
                        std::unordered_map<std::string, ClauseSeverity>& out) {
    for (const spec::Section& section : sections) {
        for (const spec::Clause& clause : section.clauses) {
            ClauseSeverity entry{{}, clause.severity};
            entry.otherwise_ids.reserve(clause.otherwise.size());
            for (const spec::Clause& fallback : clause.otherwise) entry.otherwise_ids.push_back(fallback.id);
            out.insert_or_assign(clause.id, std::move(entry));
            for (const spec::Clause& fallback : clause.otherwise) {
                out.insert_or_assign(fallback.id, ClauseSeverity{{}, fallback.severity});
            }
        }
        collect_severities(section.subsections, out);
    }
}

}  // namespace

const spec::Clause* find_clause_exact(const std::vector<spec::Section>& sections, std::string_view id) {
    return find_clause(sections, [&](const spec::Clause& clause) { return clause.id == id; });
}

const spec::Clause* find_clause_by_id(const std::vector<spec::Section>& sections, std::string_view query) {
    std::vector<std::string> pieces;
    for (std::string_view piece : split(query, "::")) pieces.emplace_back(piece);
    return find_clause(sections, [&](const spec::Clause& clause) { return clause_id_matches(clause.id, pieces); });
}

bool clause_id_matches(std::string_view id, const std::vector<std::string>& query_pieces) {
    const std::string lowered = common::to_lower(id);
    const std::vector<std::string_view> parts = split(lowered, "::");
    if (parts.size() < query_pieces.size()) return false;
    const std::size_t offset = parts.size() - query_pieces.size();
    for (std::size_t k = 0; k < query_pieces.size(); ++k) {
        for (std::string_view word : split(query_pieces[k], "_")) {
            if (parts[offset + k].find(word) == std::string_view::npos) return false;
        }
    }
    return true;
}

std::size_t count_clauses(const std::vector<spec::Section>& sections) {
    std::size_t count = 0;
    for (const spec::Section& section : sections) {
        count += section.clauses.size() + count_clauses(section.subsections);
    }
    return count;
}

std::size_t count_pending_clauses(const std::vector<spec::Section>& sections) {
    std::size_t count = 0;
    for (const spec::Section& section : sections) {
        for (const spec::Clause& clause : section.clauses) count += clause.pending ? 1 : 0;
        count += count_pending_clauses(section.subsections);
    }
    return count;
}

std::unordered_map<std::string, ClauseSeverity> collect_clause_severities(const std::vector<spec::Spec>& specs) {
    std::unordered_map<std::string, ClauseSeverity> out;
    for (const spec::Spec& spec : specs) collect_severities(spec.sections, out);
    return out;
}

run::ReportOptions report_options(const Cli& cli) {
    run::ReportOptions options;
    options.quiet = cli.quiet;
    switch (cli.color) {
        case ColorChoice::Always: options.color = run::ColorChoice::Always; break;
        case ColorChoice::Never: options.color = run::ColorChoice::Never; break;
        case ColorChoice::Auto: options.color = run::ColorChoice::Auto; break;
    }
    return options;
}

}  // namespace quarn::cli
