#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::common {

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The last component of a path as text (lossy like path_text), ignoring
// trailing separators and a trailing "."; none when that component is "..",
// a root, or there is none ("", ".", "/", "a/..").
[[nodiscard]] std::optional<std::string> file_name_text(const std::filesystem::path& path);

// The non-empty components of a '/'-separated path text ("a//b/" gives a, b).
[[nodiscard]] std::vector<std::string> split_path_components(std::string_view text);

// Whether `path` is `root` or lies below it, compared component by component
// (so "/a/bc" is not inside "/a/b"); neither is resolved.
[[nodiscard]] bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quarn::common
