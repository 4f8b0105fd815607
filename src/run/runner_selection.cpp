#include "run/runner_selection.hpp"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "common/text.hpp"
#include "run/command_runner.hpp"

namespace quarn::run {

namespace fs = std::filesystem;

namespace {


// The text after the last "." of a file name; none when the only "." is the
// first character or there is none.
std::optional<std::string> extension_of(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

using DirectoryId = std::pair<dev_t, ino_t>;

std::optional<DirectoryId> directory_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return DirectoryId{st.st_dev, st.st_ino};
}

// `path` below `root`: the walk joins names onto the root, so it is the
// rest of the path after the root and its separator.
fs::path below_root(const fs::path& path, const fs::path& root) {
    const std::string& whole = path.native();
    const std::string& start = root.native();
    if (!start.empty() && whole.size() > start.size() + 1 && whole.starts_with(start)) {
        const std::size_t at = start.back() == '/' ? start.size() : start.size() + 1;
        if ((at == start.size() || whole[start.size()] == '/') && whole[at] != '/') return fs::path(whole.substr(at));
    }
    return path.lexically_relative(root);
}

}  // namespace

RunnerSelection select_runner(std::string_view name, const config::RunnerConfig& table, const fs::path& project_root) {
    RunnerSelection selection;
    selection.name = std::string(name);
    selection.settings = resolve_runner_config(table, name);
    selection.test_dir = project_root / selection.settings.test_dir;
    selection.runner = build_runner(selection.name, selection.settings, project_root);
    return selection;
}

RunnerSelection resolve_runner(const config::LoadedConfig& loaded) {
    const config::RunnerMap& runners = loaded.config.runner;
    const std::string name = config::first_runner_name(loaded.config);
    const auto it = runners.find(name);
    return select_runner(name, it != runners.end() ? it->second : config::RunnerConfig{}, loaded.project_root);
}

std::string clause_id_from_test_path(const fs::path& relative) {
    std::string path = relative.generic_string();
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > name_start) path.resize(dot);
    if (!common::is_valid_utf8(path)) path = common::decode_utf8_lossy(path);
    std::string_view stem = path;
    if (stem.ends_with("_test")) stem.remove_suffix(5);
    // "/" and then "__", left to right, as "::", in one pass: a "::" made
    // from a "/" never takes part in a "__".
    std::string id;
    id.reserve(stem.size() + 8);
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '/') {
            id += "::";
        } else if (stem[i] == '_' && i + 1 < stem.size() && stem[i + 1] == '_') {
            id += "::";
            ++i;
        } else {
            id += stem[i];
        }
    }
    return id;
}

std::vector<GeneratedTest> collect_generated_tests(const fs::path& test_dir,
                                                        const std::vector<std::string>& extensions) {
    std::vector<GeneratedTest> tests;
    std::set<DirectoryId> visited;
    if (const auto root = directory_id(test_dir)) visited.insert(*root);

    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    options.order = common::EntryOrder::AsListed;
    common::walk_directory(test_dir, options, [&](const common::WalkEntry& entry) {
        if (entry.type == common::EntryType::Directory) {
            // Two links to one directory, or a link back up the tree: once only.
            const auto id = directory_id(entry.path);
            if (!id || !visited.insert(*id).second) return common::WalkStep::SkipChildren;
            return common::WalkStep::Continue;
        }
        if (entry.type != common::EntryType::Regular) return common::WalkStep::Continue;

        const auto ext = extension_of(entry.name);
        if (!ext || !common::is_valid_utf8(*ext)) return common::WalkStep::Continue;
        bool accepted = false;
        for (const std::string& e : extensions) accepted = accepted || e == *ext;
        if (!accepted) return common::WalkStep::Continue;

        fs::path relative = below_root(entry.path, test_dir);
        if (relative.empty()) relative = entry.path;

        std::string content;
        try {
            content = common::read_listed_regular_file(entry);
        } catch (const Error&) {
            return common::WalkStep::Continue;
        }
        if (!common::is_valid_utf8(content)) return common::WalkStep::Continue;

        std::string clause_id = clause_id_from_test_path(relative);
        tests.push_back(GeneratedTest{std::move(clause_id), std::move(content), std::move(relative),
                                      language_of_extension(*ext), entry.path});
        return common::WalkStep::Continue;
    });
    return tests;
}

}  // namespace quarn::run
