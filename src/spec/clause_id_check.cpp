/*
 * Splits clause identifiers on "::" and checks each part, so an identifier from outside can be
 * refused before it becomes a path.
 */
#include "spec/clause_id_check.hpp"

#include "common/text.hpp"

namespace quarn::spec {

std::vector<std::string_view> clause_id_parts(std::string_view clause_id) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = clause_id.find("::");
        // With no separator left, the rest is the last part even when empty: "" gives one empty
        // part, and "a::" gives "a" and "".
        if (at == std::string_view::npos) {
            parts.push_back(clause_id);
            return parts;
        }
        parts.push_back(clause_id.substr(0, at));
        // Skip the two separator bytes.
        clause_id.remove_prefix(at + 2);
    }
}

std::optional<ClauseIdFault> clause_id_fault(std::string_view clause_id) {
    for (std::string_view part : clause_id_parts(clause_id)) {
        if (part.empty()) return ClauseIdFault::EmptyPart;
        if (part == "." || part == "..") return ClauseIdFault::DotPart;
        for (const char c : part) {
            if (c == '/') return ClauseIdFault::Slash;
            if (common::is_control_byte(static_cast<unsigned char>(c))) return ClauseIdFault::ControlChar;
        }
    }
    return std::nullopt;
}

}  // namespace quarn::spec
