#include "run/name_map.hpp"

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

}  // namespace

std::string expected_test_name(std::string_view clause_id) {
    return "test_" + common::replace_all(clause_id, "::", "__");
}

std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map) {
    if (!map.empty()) {
        if (const auto* id = lookup(map, name)) return *id;
        if (const auto* id = lookup(map, after_last(name, "::"))) return *id;
        if (const auto* id = lookup(map, after_last(name, "/"))) return *id;
    }
    std::string_view rest = name;
    if (rest.starts_with("test_")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("Test")) {
        rest.remove_prefix(4);
    }
    return common::replace_all(rest, "__", "::");
}

}  // namespace quarn::run
