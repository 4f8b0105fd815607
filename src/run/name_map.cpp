#include "run/name_map.hpp"

#include <string.h>

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <optional>

#include "common/text.hpp"

namespace quarn::run {

namespace {

const std::string* lookup(const ExpectedNameMap& map, std::string_view key) { return map.find(key); }

// The part after the last `separator` (one or two bytes, the same repeated:
// "/" or "::"), or the whole name. memrchr finds candidates quickly; a
// generic rfind compared at every position and was most of the cost of
// reading a long TAP stream.
std::string_view after_last(std::string_view name, std::string_view separator) {
    const char c = separator.front();
    std::size_t end = name.size();
    while (end > 0) {
        const void* hit = ::memrchr(name.data(), c, end);
        if (hit == nullptr) break;
        const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - name.data());
        if (separator.size() == 1) return name.substr(pos + 1);
        if (pos > 0 && name[pos - 1] == c) return name.substr(pos + 1);
        end = pos;
    }
    return name;
}

// The whole name, then its part after the last "::", then after the last "/";
// then the same three with a leading "Test" read as "test" (go's "Test_x").
// `scratch` holds the names tried with "Test" read as "test".
const std::string* lookup_name(const ExpectedNameMap& map, std::string_view name, std::string& scratch) {
    // A part that is the whole name (no separator in it) is looked up once.
    std::string_view candidates[3] = {name};
    std::size_t count = 1;
    for (const std::string_view separator : {std::string_view("::"), std::string_view("/")}) {
        const std::string_view part = after_last(name, separator);
        if (part.size() != name.size()) candidates[count++] = part;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto* id = lookup(map, candidates[i])) return id;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!candidates[i].starts_with("Test")) continue;
        scratch.assign("test");
        scratch += candidates[i].substr(4);
        if (const auto* id = lookup(map, scratch)) return id;
    }
    return nullptr;
}

// Every "__" as "::", left to right: of three "_" in a row the first two.
// Sixteen bytes at a time where SSE2 is there: the names are long and full
// of single "_", which a byte at a time stops at one by one.
void double_underscores_to_colons(char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i underscore = _mm_set1_epi8('_');
    // Each block is read with the byte after it, so a pair that starts at
    // its last byte is seen whole.
    while (i + 17 <= size) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
        auto pairs = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(here, underscore), _mm_cmpeq_epi8(after, underscore))));
        std::size_t step = 16;
        while (pairs != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(pairs));
            text[i + at] = ':';
            text[i + at + 1] = ':';
            pairs &= ~(3u << at);  // a pair starting at its second "_" is taken
            if (at == 15) step = 17;  // its second byte begins the next block
        }
        i += step;
    }
#endif
    for (; i + 1 < size; ++i) {
        if (text[i] == '_' && text[i + 1] == '_') {
            text[i] = ':';
            text[++i] = ':';
        }
    }
}

// pytest names a parametrised case "test_x[2]": the name without its "[…]".
std::optional<std::string_view> without_parameters(std::string_view name) {
    if (!name.ends_with(']')) return std::nullopt;
    const std::size_t open = name.find('[');
    if (open == 0 || open == std::string_view::npos) return std::nullopt;
    return name.substr(0, open);
}

}  // namespace

ExpectedNameMap::ExpectedNameMap(std::initializer_list<std::pair<const std::string, std::string>> entries) {
    for (const auto& [name, clause_id] : entries) insert_or_assign(name, clause_id);
}

void ExpectedNameMap::insert_or_assign(std::string name, std::string clause_id) {
    if (name.size() < kKnownLengths) {
        lengths_.set(name.size());
    } else {
        long_names_ = true;
    }
    map_.insert_or_assign(std::move(name), std::move(clause_id));
}

const std::string* ExpectedNameMap::find(std::string_view name) const {
    if (name.size() < kKnownLengths ? !lengths_.test(name.size()) : !long_names_) return nullptr;
    const auto it = map_.find(name);
    return it == map_.end() ? nullptr : &it->second;
}

std::string expected_test_name(std::string_view clause_id) {
    return "test_" + common::replace_all(clause_id, "::", "__");
}

std::string_view resolve_clause_id(std::string_view name, const ExpectedNameMap& map, std::string& scratch) {
    const std::optional<std::string_view> bare = without_parameters(name);
    if (!map.empty()) {
        if (const auto* id = lookup_name(map, name, scratch)) return *id;
        if (bare) {
            if (const auto* id = lookup_name(map, *bare, scratch)) return *id;
        }
    }
    std::string_view rest = bare.value_or(name);
    // go's "Test_x" is "test_x" with its prefix in upper case.
    if (rest.starts_with("test_") || rest.starts_with("Test_")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("Test")) {
        rest.remove_prefix(4);
    }
    // Every "__", left to right, as "::": the same length, so in place.
    scratch.assign(rest);
    double_underscores_to_colons(scratch.data(), scratch.size());
    return scratch;
}

std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map) {
    std::string scratch;
    return std::string(resolve_clause_id(name, map, scratch));
}

}  // namespace quarn::run
