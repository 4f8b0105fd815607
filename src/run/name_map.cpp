#include "run/name_map.hpp"

namespace quarn::run {

namespace {

// Replaces every `from` by `to`, scanning left to right without overlaps.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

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
    return "test_" + replace_all(clause_id, "::", "__");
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
    return replace_all(rest, "__", "::");
}

}  // namespace quarn::run
