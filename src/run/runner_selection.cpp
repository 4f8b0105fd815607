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
    fs::path stem_path = relative;
    const std::string name = relative.filename().string();
    if (const auto ext = extension_of(name)) stem_path.replace_filename(name.substr(0, name.size() - ext->size() - 1));
    std::string id = common::decode_utf8_lossy(stem_path.generic_string());
    if (id.size() >= 5 && id.ends_with("_test")) id.resize(id.size() - 5);
    id = common::replace_all(common::replace_all(id, "/", "::"), "__", "::");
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

        fs::path relative = entry.path.lexically_relative(test_dir);
        if (relative.empty()) relative = entry.path;

        std::string content;
        try {
            content = common::read_regular_file(entry.path);
        } catch (const Error&) {
            return common::WalkStep::Continue;
        }
        if (!common::is_valid_utf8(content)) return common::WalkStep::Continue;

        tests.push_back(GeneratedTest{clause_id_from_test_path(relative), std::move(content), relative,
                                      language_of_extension(*ext), entry.path});
        return common::WalkStep::Continue;
    });
    return tests;
}

}  // namespace quarn::run
