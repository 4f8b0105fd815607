/*
 * Builds spec model values by hand for tests. Each builder takes its parts by value, moves them
 * into a fresh object and returns it, so calls nest: clause inside pending, clauses inside
 * section, sections inside make_spec.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/manifest.hpp"
#include "spec/model.hpp"
#include "support/clause_edit.hpp"

// Small builders for hand-made spec models in command tests.
namespace quarn::test_util {

using quarn::test_support::set_id;
using quarn::test_support::set_text;

inline spec::Clause clause(std::string id, spec::Keyword keyword, std::string text,
                           std::string hash = "0123456789abcdef") {
    spec::Clause c;
    set_id(c, std::move(id));
    c.keyword = keyword;
    // Severity is always derived from the keyword here, so clauses built this way never pair a
    // keyword with another severity.
    c.severity = spec::keyword_severity(keyword);
    set_text(c, std::move(text));
    c.content_hash = std::move(hash);
    return c;
}

// A manifest entry as `quarn generate` records it.
inline config::ManifestEntry entry(std::string clause_hash, std::string source_hash = "") {
    config::ManifestEntry e;
    e.clause_hash = std::move(clause_hash);
    e.source_hash = std::move(source_hash);
    // Every entry built here records the model as "agent".
    e.model = "agent";
    return e;
}

// Works on its own copy, so the clause passed in is left unchanged.
inline spec::Clause pending(spec::Clause c) {
    c.pending = true;
    return c;
}

inline spec::Section section(std::string title, std::vector<spec::Clause> clauses,
                             std::vector<spec::Section> subsections = {}) {
    spec::Section s;
    s.title = std::move(title);
    s.clauses = std::move(clauses);
    s.subsections = std::move(subsections);
    return s;
}

inline spec::Spec make_spec(std::string name, std::string path, std::vector<spec::Section> sections,
                            std::vector<std::string> sources = {}) {
    spec::Spec s;
    s.name = std::move(name);
    s.source_path = std::move(path);
    s.sections = std::move(sections);
    s.metadata.sources = std::move(sources);
    return s;
}

}  // namespace quarn::test_util
