#include "run/runner_selection.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "common/parallel.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "run/command_runner.hpp"

namespace quarn::run {

namespace fs = std::filesystem;

namespace {

// The text after the last "." of a file name; none when the only "." is the
// first character or there is none.
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

using DirectoryId = std::pair<dev_t, ino_t>;

std::optional<DirectoryId> directory_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return DirectoryId{st.st_dev, st.st_ino};
}

// The clause identifier of a test file from its path relative to the test
// directory, in generic form: extension and a "_test" suffix dropped, "/" and
// "__" read as "::".
std::string clause_id_of(std::string_view generic) {
    const std::size_t slash = generic.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = generic.rfind('.');
    if (dot != std::string_view::npos && dot > name_start) generic = generic.substr(0, dot);
    std::string decoded;
    if (!common::is_valid_utf8(generic)) {
        decoded = common::decode_utf8_lossy(generic);
        generic = decoded;
    }
    if (generic.ends_with("_test")) generic.remove_suffix(5);
    // "/" and then "__", left to right, as "::", in one pass: a "::" made
    // from a "/" never takes part in a "__".
    std::string id(generic.size() * 2, '\0');
    char* out = id.data();
    for (std::size_t i = 0; i < generic.size(); ++i) {
        const char c = generic[i];
        if (c == '/' || (c == '_' && i + 1 < generic.size() && generic[i + 1] == '_')) {
            *out++ = ':';
            *out++ = ':';
            if (c == '_') ++i;
        } else {
            *out++ = c;
        }
    }
    id.resize(static_cast<std::size_t>(out - id.data()));
    return id;
}

// Files read a task at a time, and at most this many tasks at once: opening
// a small file costs several times what reading it does, and a large test
// directory took as long to read as the project's specs to parse.
constexpr std::size_t kFilesPerTask = 64;
constexpr std::size_t kMaxReaders = 4;
// Up to this many are read on the walking thread: a few milliseconds, which
// the specs' parse beside it hides, without threads' stacks and heaps.
constexpr std::size_t kReadAloneUpTo = 512;

// Calls `check(i)` for every i below `count`, several tasks at once when
// there are many.
void check_in_tasks(std::size_t count, const std::function<void(std::size_t)>& check) {
    const auto task = [&](std::size_t t) {
        const std::size_t end = std::min(count, (t + 1) * kFilesPerTask);
        for (std::size_t i = t * kFilesPerTask; i < end; ++i) check(i);
    };
    const std::size_t tasks = (count + kFilesPerTask - 1) / kFilesPerTask;
    if (count <= kReadAloneUpTo) {
        for (std::size_t t = 0; t < tasks; ++t) task(t);
    } else {
        common::run_parallel(common::workers_up_to(kMaxReaders), tasks, task);
    }
}

// Keeps the elements whose flag is set, in their order.
template <class T>
void keep_flagged(std::vector<T>& items, const std::vector<char>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!keep[i]) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

// Visits each regular file under `test_dir` whose extension is one of
// `extensions`, in listing order, with its language. A directory reached
// twice (through links) is visited once.
void walk_test_files(const fs::path& test_dir, const std::vector<std::string>& extensions,
                     const std::function<void(const common::WalkItem&, TestLanguage)>& visit) {
    std::set<DirectoryId> visited;
    if (const auto root = directory_id(test_dir)) visited.insert(*root);

    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    options.order = common::EntryOrder::AsListed;
    common::walk_directory_items(test_dir, options, [&](const common::WalkItem& entry) {
        if (entry.type == common::EntryType::Directory) {
            // Two links to one directory, or a link back up the tree: once
            // only. Links are followed, so the walk knows every directory's
            // id; one it could not look at is a broken entry, not a directory.
            if (!entry.has_id) return common::WalkStep::SkipChildren;
            const DirectoryId id{static_cast<dev_t>(entry.dev), static_cast<ino_t>(entry.ino)};
            if (!visited.insert(id).second) return common::WalkStep::SkipChildren;
            return common::WalkStep::Continue;
        }
        if (entry.type != common::EntryType::Regular) return common::WalkStep::Continue;

        const auto ext = extension_of(entry.name);
        if (!ext || !common::is_valid_utf8(*ext)) return common::WalkStep::Continue;
        bool accepted = false;
        for (const std::string& e : extensions) accepted = accepted || e == *ext;
        if (accepted) visit(entry, language_of_extension(*ext));
        return common::WalkStep::Continue;
    });
}

}  // namespace

RunnerSelection select_runner(std::string_view name, const config::RunnerConfig& table, const fs::path& project_root) {
    RunnerSelection selection;
    selection.name = std::string(name);
    selection.settings = resolve_runner_config(table, name);
    selection.test_dir = project_root / selection.settings.test_dir;
    // The runner writes the tests there, and its command runs on them.
    config::require_inside_project(project_root, selection.test_dir, "the test directory");
    selection.runner = build_runner(selection.name, selection.settings, project_root);
    return selection;
}

RunnerSelection resolve_runner(const config::LoadedConfig& loaded) {
    const config::RunnerMap& runners = loaded.config.runner;
    const std::string name = config::first_runner_name(loaded.config);
    const auto it = runners.find(name);
    return select_runner(name, it != runners.end() ? it->second : config::RunnerConfig{}, loaded.project_root);
}

std::vector<GeneratedTest> collect_generated_tests(const fs::path& test_dir, const std::vector<std::string>& extensions,
                                                   TestContent held) {
    if (held == TestContent::OnDisk) return TestListing(test_dir, extensions).tests();
    std::vector<GeneratedTest> tests;
    walk_test_files(test_dir, extensions, [&](const common::WalkItem& entry, TestLanguage language) {
        // The walk's relative text is the names joined with "/": its own
        // generic form. The files are read once the walk is done.
        tests.push_back(GeneratedTest{clause_id_of(entry.relative), std::string(), fs::path(entry.relative), language,
                                      std::string(entry.path), held});
    });
    // A file that cannot be read, or is not UTF-8, is no test.
    std::vector<char> readable(tests.size(), 0);
    check_in_tasks(tests.size(), [&](std::size_t i) {
        try {
            std::string content = common::read_listed_regular_file(tests[i].read_from);
            if (!common::is_valid_utf8(content)) return;
            tests[i].content = std::move(content);
            readable[i] = 1;
        } catch (const Error&) {
            // Left out.
        }
    });
    keep_flagged(tests, readable);
    return tests;
}

TestListing::TestListing(const fs::path& test_dir, const std::vector<std::string>& extensions) {
    walk_test_files(test_dir, extensions, [&](const common::WalkItem& entry, TestLanguage language) {
        files_.push_back(File{text_.size(), static_cast<std::uint32_t>(entry.path.size()),
                              static_cast<std::uint32_t>(entry.relative.size()), language});
        text_ += entry.path;
        text_ += '\0';
    });
    std::vector<char> readable(files_.size(), 0);
    check_in_tasks(files_.size(), [&](std::size_t i) {
        readable[i] = common::listed_regular_file_is_utf8(text_.data() + files_[i].path_at) ? 1 : 0;
    });
    keep_flagged(files_, readable);
}

std::vector<GeneratedTest> TestListing::tests() const {
    std::vector<GeneratedTest> tests;
    tests.reserve(files_.size());
    for (const File& file : files_) {
        tests.push_back(GeneratedTest{clause_id_of(relative(file)), std::string(), fs::path(relative(file)),
                                      file.language, std::string(path(file)), TestContent::OnDisk});
    }
    return tests;
}

}  // namespace quarn::run
