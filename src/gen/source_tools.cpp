#include "gen/source_tools.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "gen/tool_registry.hpp"
#include "gen/tool_support.hpp"

namespace quarn::gen {
namespace {

std::filesystem::path root_path(std::string_view project_root) {
    return project_root.empty() ? std::filesystem::path(".") : std::filesystem::path(std::string(project_root));
}

// Component by component, so "/a/bc" is not inside "/a/b".
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::string shown_line(std::optional<std::uint64_t> line) {
    return line ? fmt::format("Some({})", *line) : std::string("None");
}

// Lines split at "\n", a "\r" before it dropped; no empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::uint64_t max) {
    if (text.size() <= max) return text;
    return text.substr(0, common::floor_char_boundary(text, static_cast<std::size_t>(max)));
}

bool skipped_name(std::string_view name) {
    return name.starts_with('.') || name == "node_modules" || name == "__pycache__" || name == "target";
}

}  // namespace

nlohmann::ordered_json run_read_source(std::string_view project_root, const std::string& path,
                                       std::optional<std::uint64_t> start_line,
                                       std::optional<std::uint64_t> end_line, std::uint64_t limit) {
    if (path.find('\0') != std::string::npos) throw Error("path contains a NUL byte");
    const std::filesystem::path root = root_path(project_root);
    const std::filesystem::path joined = root / path;

    std::error_code ec;
    const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    // Without a resolved root nothing can be shown to lie inside it.
    if (ec) throw Error(fmt::format("path '{}' is outside the project root", path));
    const std::filesystem::path real = std::filesystem::canonical(joined, ec);
    if (ec) throw Error(fmt::format("cannot resolve path '{}': {}", path, os_error_text(ec.value())));
    if (!inside(real, real_root)) throw Error(fmt::format("path '{}' is outside the project root", path));

    std::optional<std::uint64_t> total_bytes;
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0) total_bytes = static_cast<std::uint64_t>(st.st_size);

    std::string text;
    try {
        // Only a regular file: a FIFO in the project would block the agent forever.
        text = common::read_regular_file(real);
        if (!common::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    } catch (const std::exception&) {
        throw_with_context("failed to read '" + std::string(path) + "'");
    }

    const std::vector<std::string_view> lines = split_lines(text);
    const std::uint64_t u = lines.size();
    const std::uint64_t i = start_line ? (*start_line == 0 ? 0 : *start_line - 1) : 0;
    const std::uint64_t w = end_line ? std::min(*end_line, u) : u;
    if (u != 0 && i >= w) {
        throw Error(fmt::format("empty range: start_line {} > end_line {} (file has {} lines)", shown_line(start_line),
                                shown_line(end_line), u));
    }

    std::string content;
    bool truncated = false;
    std::uint64_t last = i;
    if (u != 0) {
        const std::string_view first = lines[static_cast<std::size_t>(i)];
        if (first.size() + 1 <= limit) {
            content += first;
            content += '\n';
            for (std::uint64_t k = i + 1; k < w; ++k) {
                const std::string_view line = lines[static_cast<std::size_t>(k)];
                if (content.size() + line.size() + 1 > limit) {
                    truncated = true;
                    break;
                }
                content += line;
                content += '\n';
                last = k;
            }
        } else {
            content += utf8_prefix(first, limit == 0 ? 0 : limit - 1);
            content += '\n';
            truncated = true;
        }
    }

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path;
    out["content"] = std::move(content);
    if (start_line) out["start_line"] = i + 1;
    if (start_line || truncated) out["end_line"] = last + 1;
    if (truncated) out["truncated"] = true;
    if (total_bytes) out["total_bytes"] = *total_bytes;
    return out;
}

bool glob_matches(std::string_view pattern, std::string_view p) {
    if (pattern.starts_with("**/")) {
        std::string_view rest = pattern.substr(3);
        if (rest.starts_with('*')) rest.remove_prefix(1);
        return rest.empty() || p.ends_with(rest);
    }
    if (pattern.starts_with('*')) {
        return p.ends_with(pattern.substr(1)) && p.find('/') == std::string_view::npos;
    }
    if (const std::size_t at = pattern.find("**"); at != std::string_view::npos) {
        const std::string_view prefix = pattern.substr(0, at);
        std::string_view suffix = pattern.substr(at + 2);
        if (suffix.starts_with('/')) suffix.remove_prefix(1);
        if (!p.starts_with(prefix)) return false;
        if (suffix.empty()) return true;
        if (suffix.starts_with('*')) suffix.remove_prefix(1);
        const std::string_view after = p.substr(prefix.size());
        return after.size() >= suffix.size() && after.ends_with(suffix);
    }
    return p == pattern;
}

nlohmann::ordered_json run_list_source_files(std::string_view project_root, const std::string& pattern) {
    const std::filesystem::path root = root_path(project_root);
    std::error_code ec;
    const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    const bool root_resolved = !ec;

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    options.order = common::EntryOrder::AsListed;
    common::walk_directory(root, options, [&](const common::WalkEntry& entry) {
        if (entry.name.empty() || !common::is_valid_utf8(entry.name) || skipped_name(entry.name)) {
            return common::WalkStep::SkipChildren;
        }
        if (entry.type == common::EntryType::Directory) {
            if (entry.is_symlink) {
                std::error_code link_ec;
                const std::filesystem::path target = std::filesystem::canonical(entry.path, link_ec);
                if (!root_resolved || link_ec || !inside(target, real_root)) return common::WalkStep::SkipChildren;
            }
            return common::WalkStep::Continue;
        }
        if (entry.type == common::EntryType::Regular) {
            const std::string relative = common::path_text(entry.path.lexically_relative(root));
            if (glob_matches(pattern, relative)) files.push_back(relative);
        }
        return common::WalkStep::Continue;
    });

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["pattern"] = pattern;
    const std::size_t count = files.size();
    out["files"] = std::move(files);
    out["count"] = count;
    return out;
}

}  // namespace quarn::gen

namespace quarn::gen {

llm::ToolOutput call_read_source(const llm::Json& input, std::string_view project_root, std::uint64_t limit) {
    const std::optional<std::string> path = text_arg(input, "path");
    if (!path) return tool_error("missing required argument: path");
    const auto start = count_arg(input, "start_line");
    const auto end = count_arg(input, "end_line");
    return guarded_job("read_source", [&] {
        return with_model_errors([&] { return tool_json(run_read_source(project_root, *path, start, end, limit)); });
    });
}

llm::ToolOutput call_list_source_files(const llm::Json& input, std::string_view project_root) {
    const std::string pattern = text_arg(input, "pattern").value_or("**/*.rs");
    return guarded_job("list", [&] { return tool_json(run_list_source_files(project_root, pattern)); });
}

}  // namespace quarn::gen
