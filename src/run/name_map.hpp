#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn::run {

// Hashes std::string and std::string_view alike, so a reported name is looked
// up without building a string from it.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Test name under which a clause's test is expected to appear -> clause id.
using ExpectedNameMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

// "test_" followed by the clause id with every "::" turned into "__".
[[nodiscard]] std::string expected_test_name(std::string_view clause_id);

// Maps a test name reported by a test tool back to a clause id: exact name,
// then the part after the last "::", then after the last "/", then a leading
// "Test" as "test" (go); a name ending in a "[…]" parameter suffix (pytest)
// that none of these finds is looked up the same way without the suffix.
// Otherwise the name, without that suffix, with "test_", "Test_" or "Test"
// dropped and "__" read as "::".
[[nodiscard]] std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map);
// The same, as a view of the map's identifier or of `scratch`, which it
// overwrites: a parser that maps many names reuses one buffer. Valid until
// `scratch` or the map changes; `name` must not be a view of `scratch`.
[[nodiscard]] std::string_view resolve_clause_id(std::string_view name, const ExpectedNameMap& map,
                                                 std::string& scratch);

}  // namespace quarn::run
