#include "viewer/proofs.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "common/dir_walk.hpp"
#include "common/regular_file.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/generated_layout.hpp"
#include "run/name_map.hpp"
#include "run/source_scanner.hpp"

namespace quarn::viewer {

ProofLanguage proof_language(std::string_view runner_name) {
    const std::string name = common::is_valid_utf8(runner_name) ? common::to_lower(runner_name) : std::string();
    // Generated files' suffixes come from the layout; typescript and
    // javascript runners are scanned for "_test.ts" files, the layout's own
    // being found through the layout fallback.
    if (name == "py" || name == "python") return {"python", std::string(run::test_file_suffix("python"))};
    if (name == "ts" || name == "js" || name == "typescript" || name == "javascript") return {"typescript", "_test.ts"};
    if (name == "go") return {"go", std::string(run::test_file_suffix("go"))};
    if (name == "rust") return {"rust", std::string(run::test_file_suffix("rust"))};
    return {"plaintext", ""};
}

std::vector<Proof> scan_proofs(std::string_view text, const std::string& language) {
    std::vector<Proof> proofs;
    for (run::SourceTest& t : run::scan_source_tests(text, language).tests) {
        // The code as lines: a "\r" before each line break dropped.
        std::string code;
        const std::string_view slice = text.substr(t.code_begin, t.code_end - t.code_begin);
        code.reserve(slice.size());
        for (std::size_t k = 0; k < slice.size(); ++k) {
            if (slice[k] == '\r' && k + 1 < slice.size() && slice[k + 1] == '\n') continue;
            code += slice[k];
        }
        proofs.push_back({std::move(t.name), std::move(t.summary), std::move(code), language});
    }
    return proofs;
}

void scan_proof_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                      const ProofLanguage& language, ProofIndex& index) {
    if (language.suffix.empty()) return;
    // The identifier and path of `dir` below `root`, which start those of
    // every file found.
    std::string base_id;
    std::filesystem::path base_path;
    for (const auto& part : dir.lexically_relative(root)) {
        if (part.empty() || part == ".") continue;
        base_id += common::decode_utf8_lossy(part.string());
        base_id += "::";
        base_path /= part;
    }
    std::string id;
    common::walk_directory_items(dir, {}, [&](const common::WalkItem& item) {
        // FIFOs and devices would block or never end; only regular files are read.
        if (item.type != common::EntryType::Regular) return common::WalkStep::Continue;
        if (!common::is_valid_utf8(item.name) || !item.name.ends_with(language.suffix)) {
            return common::WalkStep::Continue;
        }
        // The names on the way, "::"-joined, the file's without its suffix.
        id = base_id;
        std::string_view rest = item.relative.substr(0, item.relative.size() - language.suffix.size());
        for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
            const std::string_view name = rest.substr(0, slash);
            if (common::is_valid_utf8(name)) {
                id += name;
            } else {
                id += common::decode_utf8_lossy(name);
            }
            id += "::";
        }
        id += rest;
        std::string text;
        try {
            text = common::read_listed_regular_file(item);
        } catch (const std::exception&) {
            return common::WalkStep::Continue;
        }
        if (!common::is_valid_utf8(text)) return common::WalkStep::Continue;
        std::vector<Proof> tests = scan_proofs(text, language.name);
        if (!tests.empty()) {
            std::filesystem::path relative = base_path / std::string(item.relative);
            index.insert_or_assign(id, ClauseProofs{std::move(relative), std::move(tests)});
        }
        return common::WalkStep::Continue;
    });
}

ProofIndex collect_proofs(const config::RunnerMap& runners, const std::filesystem::path& project_root) {
    ProofIndex index;
    for (const auto& [name, runner] : runners) {
        if (!runner.test_dir) continue;
        const ProofLanguage language = proof_language(name);
        const std::filesystem::path dir = project_root / *runner.test_dir;
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) continue;
        scan_proof_files(dir, dir, language, index);
    }
    return index;
}

TestDirListings::TestDirListings(const config::RunnerMap& runners, const std::filesystem::path& project_root) {
    for (const auto& [name, runner] : runners) {
        if (!runner.test_dir) continue;
        ProofLanguage language = proof_language(name);
        if (language.suffix.empty()) continue;
        runners_.push_back({name, project_root / *runner.test_dir, std::move(language), {}});
    }
    std::sort(runners_.begin(), runners_.end(), [](const Runner& a, const Runner& b) { return a.name < b.name; });
}

LayoutProofs::LayoutProofs(TestDirListings& listings, const ProofIndex* scanned)
    : listings_(listings), runners_(listings.runners_.size()), scanned_(scanned) {}

LayoutProofs::LayoutProofs(const config::RunnerMap& runners, const std::filesystem::path& project_root,
                           const ProofIndex* scanned)
    : own_listings_(std::make_unique<TestDirListings>(runners, project_root)),
      listings_(*own_listings_),
      runners_(listings_.runners_.size()),
      scanned_(scanned) {}

namespace {

// Where run::test_file_path puts a clause's file, split the same way: the
// directory below the test directory ("/"-joined, "" for the test directory
// itself) into `dir` and the file's name into `name`.
void layout_place(std::string_view clause_id, std::string_view language, std::string& dir, std::string& name) {
    dir.clear();
    if (language == "rust") dir = "src";
    // Every part but the last two names a directory; the one before the
    // last (or the only one) names the file.
    std::optional<std::string_view> before;
    for (std::size_t at; (at = clause_id.find("::")) != std::string_view::npos; clause_id.remove_prefix(at + 2)) {
        if (before) {
            if (!dir.empty()) dir += '/';
            dir += *before;
        }
        before = clause_id.substr(0, at);
    }
    name.assign(before.value_or(clause_id));
    name += run::test_file_suffix(language);
}

const std::pair<std::string, unsigned char>* find_entry(
    const std::vector<std::pair<std::string, unsigned char>>& entries, std::string_view name) {
    const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    return it != entries.end() && it->first == name ? &*it : nullptr;
}

}  // namespace

const TestDirListings::Dir& TestDirListings::directory(std::size_t r, std::string_view dir) {
    const std::lock_guard lock(mutex_);
    return directory_locked(runners_[r], dir);
}

const TestDirListings::Dir& TestDirListings::directory_locked(Runner& runner, std::string_view dir) {
    if (const auto it = runner.dirs.find(dir); it != runner.dirs.end()) return it->second;
    bool list = true;
    if (!dir.empty()) {
        // A directory its parent's listing lacks is not there: no call needed.
        const std::size_t slash = dir.rfind('/');
        const std::string_view parent = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
        const std::string_view leaf = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
        const Dir& above = directory_locked(runner, parent);
        // Below a missing directory nothing is kept: a missing tree costs
        // one entry, not one a directory.
        static const Dir kMissing;
        if (above.state == Dir::State::Missing) return kMissing;
        if (above.state == Dir::State::Listed) {
            const auto* entry = find_entry(above.entries, leaf);
            list =
                entry != nullptr && (entry->second == DT_DIR || entry->second == DT_LNK || entry->second == DT_UNKNOWN);
        }
    }
    Dir listed;
    if (list) {
        const std::filesystem::path path = runner.test_dir / dir;
        DIR* handle = ::opendir(path.c_str());
        if (handle == nullptr) {
            // Anything but absence (no permission to list, say) leaves each
            // file to be looked up on its own.
            listed.state = errno == ENOENT || errno == ENOTDIR ? Dir::State::Missing : Dir::State::Unlistable;
        } else {
            listed.state = Dir::State::Listed;
            for (;;) {
                errno = 0;
                const dirent* e = ::readdir(handle);
                if (e == nullptr) {
                    if (errno != 0) {
                        listed.state = Dir::State::Unlistable;
                        listed.entries.clear();
                    }
                    break;
                }
                const std::string_view name = e->d_name;
                if (name != "." && name != "..") listed.entries.emplace_back(name, e->d_type);
            }
            ::closedir(handle);
            std::sort(listed.entries.begin(), listed.entries.end());
        }
    }
    return runner.dirs.emplace(std::string(dir), std::move(listed)).first->second;
}

bool LayoutProofs::has_regular_file(std::size_t r, std::string_view dir, std::string_view name) {
    Runner& runner = runners_[r];
    if (runner.last == nullptr || runner.last_dir != dir) {
        runner.last = &listings_.directory(r, dir);  // listings stay in place
        runner.last_dir.assign(dir);
    }
    const Dir& d = *runner.last;
    if (d.state == Dir::State::Missing) return false;
    if (d.state == Dir::State::Listed) {
        const auto* entry = find_entry(d.entries, name);
        if (entry == nullptr) return false;
        if (entry->second == DT_REG) return true;
        if (entry->second != DT_LNK && entry->second != DT_UNKNOWN) return false;
    }
    // A link (followed), a type the listing does not give, or a directory
    // that could not be listed.
    std::error_code ec;
    return std::filesystem::is_regular_file(listings_.runners_[r].test_dir / dir / name, ec);
}

const std::vector<Proof>* LayoutProofs::already_scanned(const TestDirListings::Runner& runner,
                                                        const std::filesystem::path& relative) const {
    if (scanned_ == nullptr) return nullptr;
    // collect_proofs keys a file by its path below the test directory,
    // "::"-joined, without the language's suffix.
    std::string key = relative.generic_string();
    if (!key.ends_with(runner.language.suffix)) return nullptr;
    key.resize(key.size() - runner.language.suffix.size());
    for (std::size_t at = 0; (at = key.find('/', at)) != std::string::npos; at += 2) key.replace(at, 1, "::");
    const auto it = scanned_->find(key);
    // Runners share the index: the entry must be this file, in this language.
    if (it == scanned_->end() || it->second.file != relative || it->second.tests.empty() ||
        it->second.tests.front().language != runner.language.name) {
        return nullptr;
    }
    return &it->second.tests;
}

std::optional<ClauseProofs> LayoutProofs::find(const std::string& clause_id) {
    if (runners_.empty()) return std::nullopt;
    const std::size_t last = clause_id.rfind("::");
    const std::string_view file_part =
        last == std::string::npos ? std::string_view(clause_id) : std::string_view(clause_id).substr(0, last);
    // Most sections have no test file: once that is known, their other
    // clauses have no proofs there either.
    if (has_last_missing_ && file_part == last_missing_) return std::nullopt;
    auto remember_missing = [&] {
        last_missing_.assign(file_part);
        has_last_missing_ = true;
        return std::nullopt;
    };
    // Whether the identifier may name a file, asked once a file is there:
    // where there is none, there are no proofs either way.
    std::optional<bool> refused;
    const auto may_read = [&] {
        if (!refused) refused = run::clause_id_refusal(clause_id).has_value();
        return !*refused;
    };
    std::optional<std::string> expected;
    bool any_readable = false;
    for (std::size_t r = 0; r < runners_.size(); ++r) {
        const TestDirListings::Runner& runner = listings_.runners_[r];
        ViewMap<File>& files = runners_[r].files;
        auto it = files.find(file_part);
        if (it == files.end()) {
            // Only files that are there are kept: the listings answer for
            // the others.
            layout_place(clause_id, runner.name, place_dir_, place_name_);
            if (!has_regular_file(r, place_dir_, place_name_)) continue;
            if (!may_read()) return std::nullopt;
            File found;
            found.relative = run::test_file_path("", clause_id, runner.name);
            if ((found.scanned = already_scanned(runner, found.relative)) != nullptr) {
                found.readable = true;
            } else if (auto text = common::try_read_utf8_file(runner.test_dir / found.relative)) {
                found.readable = true;
                found.own = scan_proofs(*text, runner.language.name);
            }
            it = files.emplace(std::string(file_part), std::move(found)).first;
        } else if (it->second.readable && !may_read()) {
            return std::nullopt;
        }
        const File& file = it->second;
        if (!file.readable) continue;
        any_readable = true;
        if (!expected) expected = run::expected_test_name(clause_id);
        std::vector<Proof> tests;
        for (const Proof& p : file.tests()) {
            if (run::is_expected_test(p.name, *expected)) tests.push_back(p);
        }
        if (!tests.empty()) return ClauseProofs{file.relative, std::move(tests)};
    }
    if (!any_readable) return remember_missing();
    return std::nullopt;
}

std::size_t count_proofs(const ProofIndex& index) {
    std::size_t n = 0;
    for (const auto& [id, proofs] : index) n += proofs.tests.size();
    return n;
}

}  // namespace quarn::viewer
