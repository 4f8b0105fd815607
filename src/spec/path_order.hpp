#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::spec {

// The components of a path as the spec graph compares them: a leading "/"
// (root), a leading "." (only as the first component), ".." and names;
// empty components and inner "." are not components.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

// Path order: component by component; "/" < "." < ".." < names (byte
// order); a prefix sorts first. Negative, zero or positive.
[[nodiscard]] int compare_components(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b);

// compare_components of the two paths' components, read one at a time
// without building lists of them.
[[nodiscard]] int compare_path_text(std::string_view a, std::string_view b);

// Lexical normal form: "." dropped, a ".." removes the name before it (kept
// when there is none), the root kept. Never touches the file system.
[[nodiscard]] std::filesystem::path normalize_lexically(const std::filesystem::path& path);

}  // namespace quarn::spec
