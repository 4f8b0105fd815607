#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The two read-only tools every agent has: a byte-capped window of one source
// file, and the files under the project root that match a simple glob.
namespace quarn::gen {

// The ReadSourceResult {"path","content",["start_line"],["end_line"],
// ["truncated"],["total_bytes"]}. Throws quarn::Error with the message for the
// model: "cannot resolve path '{}': {}", "path '{}' is outside the project
// root", "failed to read '{}': {}", "empty range: ...". An empty project root
// means "."; a root that cannot be resolved refuses every read.
[[nodiscard]] nlohmann::ordered_json run_read_source(std::string_view project_root, const std::string& path,
                                                     std::optional<std::uint64_t> start_line,
                                                     std::optional<std::uint64_t> end_line, std::uint64_t limit);

// The ListFilesResult {"pattern","files","count"}: files in walk order,
// relative to the root and "/"-separated. Hidden names, node_modules,
// __pycache__ and target are skipped; links to directories outside the root
// are not followed. Never fails.
[[nodiscard]] nlohmann::ordered_json run_list_source_files(std::string_view project_root, const std::string& pattern);

// The four glob rules ("**/" suffix, "*" suffix in the root only, prefix "**"
// suffix, exact) as plain text tests on a relative path.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view relative_path);

}  // namespace quarn::gen

#include "llm/agent.hpp"

namespace quarn::gen {

// The `read_source` tool: `path` required, `start_line` and `end_line`
// optional, read under `project_root` with the byte cap `limit`.
[[nodiscard]] llm::ToolOutput call_read_source(const llm::Json& input, std::string_view project_root,
                                               std::uint64_t limit);

// The `list_source_files` tool: `pattern`, "**/*.rs" when absent.
[[nodiscard]] llm::ToolOutput call_list_source_files(const llm::Json& input, std::string_view project_root);

}  // namespace quarn::gen
