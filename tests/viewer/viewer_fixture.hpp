#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "spec/parser.hpp"
#include "viewer/search.hpp"
#include "viewer/specs_document.hpp"

namespace quarn::viewer::testing {

// Specs parsed from Markdown texts, in the given order.
inline std::vector<spec::Spec> parse_specs(const std::vector<std::string_view>& texts) {
    std::vector<spec::Spec> specs;
    const spec::MarkdownParser parser;
    int n = 0;
    for (const std::string_view text : texts) {
        auto result = parser.parse_string(text, "spec" + std::to_string(n++) + ".quarn.md");
        if (!result.has_value()) {
            ADD_FAILURE() << spec::join_errors(result.error());
            continue;
        }
        specs.push_back(std::move(result).value());
    }
    return specs;
}

// Everything of a search entry that queries look at or answers write, one
// field a line, so two indexes' entries compare as texts.
inline std::string entry_bytes(const SearchEntry& e) {
    std::string out;
    const std::string search_text = e.search_text();
    for (const std::string_view field :
         {std::string_view(search_text), e.clause_id(), e.keyword(), e.text(), e.spec_name(), e.section_path(),
          e.section->json, e.condition().value_or("<none>"), e.clause_id_json(), e.text_json(), e.condition_json()}) {
        out.append(field);
        out += '\n';
    }
    append_temporal_json(out, e.temporal);
    for (const std::uint32_t at : {e.id_end, e.keyword_end, e.text_end, static_cast<std::uint32_t>(e.keyword_kind)}) {
        out += ' ' + std::to_string(at);
    }
    return out;
}

// Every token's postings, in token order.
inline std::vector<std::vector<std::uint32_t>> all_postings(const SearchIndex& index) {
    std::vector<std::vector<std::uint32_t>> out;
    for (std::size_t k = 0; k < index.token_count(); ++k) {
        const std::span<const std::uint32_t> run = index.postings(k);
        out.emplace_back(run.begin(), run.end());
    }
    return out;
}

}  // namespace quarn::viewer::testing
