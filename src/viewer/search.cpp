/*
 * Splits text into lower-cased search tokens and keeps the spec keyword names lower-cased once,
 * for searches to compare against.
 */
#include "viewer/search.hpp"

#include <array>

#include "common/unicode.hpp"
#include "viewer/search_keywords.hpp"
#include "viewer/search_vocabulary.hpp"

namespace quarn::viewer {

using search_index::for_each_piece;

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    // Each piece for_each_piece yields is lower-cased into its own string, so repeats stay in text
    // order.
    for_each_piece(text, [&](std::string_view piece) { tokens.push_back(common::to_lower(piece)); });
    return tokens;
}

const std::array<std::string, 10>& lowered_keyword_names() {
    // Built on the first call only and shared afterwards; entry k is the name of Keyword value k,
    // with ASCII capitals lowered.
    static const std::array<std::string, 10> names = [] {
        std::array<std::string, 10> out;
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = spec::keyword_name(static_cast<spec::Keyword>(k));
            for (char& c : out[k]) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }();
    return names;
}

}  // namespace quarn::viewer
