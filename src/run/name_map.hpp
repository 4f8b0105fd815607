#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/text_hash.hpp"

namespace quarn::run {

// Hashes std::string and std::string_view alike, so a reported name is looked
// up without building a string from it.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return common::text_hash(s); }
};

// Test name under which a clause's test is expected to appear -> clause id.
// It knows the lengths of its names, so a reported name that no name is as
// long as is turned away without being hashed: the generated layout's names
// are those of section files, and most reported names, of single clauses,
// are longer.
class ExpectedNameMap {
public:
    ExpectedNameMap() = default;
    ExpectedNameMap(std::initializer_list<std::pair<const std::string, std::string>> entries);

    void insert_or_assign(std::string name, std::string clause_id);
    // The clause id of `name`; null when it is none of the names.
    [[nodiscard]] const std::string* find(std::string_view name) const;
    [[nodiscard]] bool empty() const { return map_.empty(); }
    [[nodiscard]] std::size_t size() const { return map_.size(); }

private:
    static constexpr std::size_t kKnownLengths = 256;

    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> map_;
    std::bitset<kKnownLengths> lengths_;  // of the names shorter than kKnownLengths
    bool long_names_ = false;             // whether any name is kKnownLengths or longer
};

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
