#include "run/name_map.hpp"

#include <optional>

#include "common/text.hpp"

namespace quarn::run {

namespace {

const std::string* lookup(const ExpectedNameMap& map, std::string_view key) {
    const auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

std::string_view after_last(std::string_view name, std::string_view separator) {
    const std::size_t pos = name.rfind(separator);
    return pos == std::string_view::npos ? name : name.substr(pos + separator.size());
}

// The whole name, then its part after the last "::", then after the last "/";
// then the same three with a leading "Test" read as "test" (go's "Test_x").
const std::string* lookup_name(const ExpectedNameMap& map, std::string_view name) {
    const std::string_view candidates[] = {name, after_last(name, "::"), after_last(name, "/")};
    for (const std::string_view candidate : candidates) {
        if (const auto* id = lookup(map, candidate)) return id;
    }
    for (const std::string_view candidate : candidates) {
        if (!candidate.starts_with("Test")) continue;
        if (const auto* id = lookup(map, "test" + std::string(candidate.substr(4)))) return id;
    }
    return nullptr;
}

// pytest names a parametrised case "test_x[2]": the name without its "[…]".
std::optional<std::string_view> without_parameters(std::string_view name) {
    if (!name.ends_with(']')) return std::nullopt;
    const std::size_t open = name.find('[');
    if (open == 0 || open == std::string_view::npos) return std::nullopt;
    return name.substr(0, open);
}

}  // namespace

std::string expected_test_name(std::string_view clause_id) {
    return "test_" + common::replace_all(clause_id, "::", "__");
}

std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map) {
    const std::optional<std::string_view> bare = without_parameters(name);
    if (!map.empty()) {
        if (const auto* id = lookup_name(map, name)) return *id;
        if (bare) {
            if (const auto* id = lookup_name(map, *bare)) return *id;
        }
    }
    std::string_view rest = bare.value_or(name);
    // go's "Test_x" is "test_x" with its prefix in upper case.
    if (rest.starts_with("test_") || rest.starts_with("Test_")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("Test")) {
        rest.remove_prefix(4);
    }
    return common::replace_all(rest, "__", "::");
}

}  // namespace quarn::run
