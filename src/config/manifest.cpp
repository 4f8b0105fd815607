#include "config/manifest.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/unicode.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "config/read_error.hpp"
#include "config/toml/value_reader.hpp"
#include "config/toml_text.hpp"

namespace quarn::config {
namespace detail {
namespace {

using D = const Document&;
using C = const Cursor&;

common::Timestamp read_timestamp(D d, C c) {
    const std::string text = read_text(d, c, "an RFC 3339 date and time string");
    auto parsed = common::parse_rfc3339(text);
    if (!parsed) {
        fail(fmt::format("invalid value: string {}, expected an RFC 3339 date and time", quote_debug(text)));
    }
    parsed->offset_seconds = 0;  // the same instant, in UTC
    return *parsed;
}

constexpr Field<ManifestEntry> kEntryFields[] = {
    {"clause_hash", true, [](D d, C c, ManifestEntry& v) { v.clause_hash = read_text(d, c); }},
    {"source_hash", true, [](D d, C c, ManifestEntry& v) { v.source_hash = read_text(d, c); }},
    {"generated_at", true, [](D d, C c, ManifestEntry& v) { v.generated_at = read_timestamp(d, c); }},
    {"model", true, [](D d, C c, ManifestEntry& v) { v.model = read_text(d, c); }},
};
constexpr Record<ManifestEntry> kEntry{"ManifestEntry", kEntryFields};

}  // namespace
}  // namespace detail

namespace {

// A TOML basic string.
std::string quote_toml(std::string_view text) { return "\"" + escape_toml_basic(text) + "\""; }

bool status_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_or_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

// Renames `from` to the first of `base`, `base`.1, `base`.2, ... that does
// not exist, never replacing one (an older backup is the user's too).
std::filesystem::path rename_to_free_name(const std::filesystem::path& from, const std::filesystem::path& base) {
    for (int n = 0; n < 1000; ++n) {
        std::filesystem::path to = base;
        if (n > 0) to += "." + std::to_string(n);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) throw Error(os_error_text(errno));
        // A file system without RENAME_NOREPLACE: look, then rename.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) continue;
        if (::rename(from.c_str(), to.c_str()) == 0) return to;
        throw Error(os_error_text(errno));
    }
    throw Error(os_error_text(EEXIST));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a, b, ec);
}

// An exclusive flock on "<manifest>.lock", held for the life of the value.
// The lock file is removed before the lock is let go, so none is left beside
// the manifest; whoever locked a file that was removed meanwhile sees that
// the path now names another one (or none) and locks again. A signal that
// ends the process while it holds the lock removes the file too.
class ManifestLock {
public:
    explicit ManifestLock(const std::filesystem::path& manifest) : path_(manifest) {
        path_ += ".lock";
        name_ = path_.filename().native();
        const std::filesystem::path parent = path_.parent_path();
        dir_ = common::UniqueFd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir_.get() < 0) fail(errno);
        while (true) {
            common::UniqueFd fd(::openat(dir_.get(), name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
            if (fd.get() < 0) fail(errno);
            int rc = 0;
            while ((rc = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) fail(errno);
            struct stat held {};
            struct stat named {};
            if (::fstat(fd.get(), &held) == 0 &&
                ::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                fd_ = std::move(fd);
                removal_.emplace(dir_.get(), name_);
                return;
            }
        }
    }
    ManifestLock(const ManifestLock&) = delete;
    ManifestLock& operator=(const ManifestLock&) = delete;
    ~ManifestLock() {
        // Off the signal's list first: once unlinked, the name may be
        // another run's lock file.
        removal_.reset();
        ::unlinkat(dir_.get(), name_.c_str(), 0);  // still locked: fd_ closes after this
    }

private:
    [[noreturn]] void fail(int errnum) const {
        throw Error("failed to lock " + common::path_text(path_) + ": " + os_error_text(errnum));
    }

    std::filesystem::path path_;
    std::string name_;
    common::UniqueFd dir_{-1};
    common::UniqueFd fd_{-1};
    std::optional<common::RemovedOnSignal> removal_;
};

}  // namespace

Manifest Manifest::load(const std::filesystem::path& path) {
    if (!status_readable(path)) return {};
    std::string text;
    try {
        // Only a regular file: a FIFO or a link to a device would block or never end.
        text = common::read_regular_file(path);
        if (!common::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    } catch (const Error&) {
        throw_with_context("failed to read manifest " + common::path_text(path));
    }
    if (common::trim(text).empty()) return {};

    std::string_view body = text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    try {
        const detail::Document doc(body);
        Manifest manifest;
        manifest.entries = detail::read_map<std::unordered_map<std::string, ManifestEntry>>(
            doc, doc.root_cursor(), [](const detail::Document& d, const detail::Cursor& c) {
                return detail::read_record(d, c, detail::kEntry);
            });
        manifest.base_ = manifest.entries;
        return manifest;
    } catch (detail::ReadFailure& failure) {
        const ConfigParseError error(std::move(failure.message), failure.span, std::move(failure.key_path), body);
        throw Error(fmt::format("failed to parse manifest {}: {}", common::path_text(path), error_text(error)));
    }
}

Manifest Manifest::load_or_empty(const std::filesystem::path& path) {
    try {
        return load(path);
    } catch (const Error&) {
        Manifest manifest;
        manifest.unreadable_file_ = path;
        return manifest;
    }
}

void Manifest::confine_to(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(root.empty() ? "." : root, ec);
    confinement_ = Confinement{ec ? root : real, std::make_shared<std::atomic<bool>>(false)};
}

void Manifest::save(const std::filesystem::path& path, const common::WarningSink& warn, common::Durability durability) {
    // A checked-in manifest may be a link to anywhere: writing through it,
    // or keeping it as a backup, would change a file outside the project.
    if (confinement_) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
        if (ec || !common::lies_inside(real, confinement_->root)) {
            if (!confinement_->warned->exchange(true)) {
                warn(fmt::format("not writing manifest {}: it leads outside the project root {}",
                                 common::path_text(path), common::path_text(confinement_->root)));
            }
            return;
        }
    }

    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) throw Error(os_error_text(ec.value()));
    }
    const ManifestLock lock(path);
    // What another run saved meanwhile stays; this run's changes go on top.
    Manifest on_disk;
    bool unreadable = false;
    try {
        on_disk = load(path);
    } catch (const Error&) {
        unreadable = is_regular_or_link(path);
    }
    // A manifest that could not be read when it was loaded is kept, never
    // overwritten; any other that does not read now is replaced.
    if (unreadable && unreadable_file_ && same_file(*unreadable_file_, path)) {
        std::filesystem::path backup = path;
        backup += ".bak";
        try {
            backup = rename_to_free_name(path, backup);
        } catch (const Error& e) {
            throw Error(fmt::format("failed to keep unreadable manifest {} as {}: {}", common::path_text(path),
                                    common::path_text(backup), e.what()));
        }
        warn(fmt::format("kept unreadable manifest {} as {}", common::path_text(path), common::path_text(backup)));
    }
    unreadable_file_.reset();

    std::unordered_map<std::string, ManifestEntry> merged = std::move(on_disk.entries);
    for (const auto& [id, entry] : base_) {
        if (!entries.contains(id)) merged.erase(id);
    }
    for (const auto& [id, entry] : entries) {
        const auto was = base_.find(id);
        if (was == base_.end() || !(was->second == entry)) merged.insert_or_assign(id, entry);
    }
    entries = std::move(merged);
    base_ = entries;
    const std::string text = to_toml();

    try {
        common::write_file_atomic(path, text, durability);
    } catch (const Error&) {
        throw_with_context("failed to write manifest " + common::path_text(path));
    }
}

std::string Manifest::to_toml() const {
    // Identifier order: the map's own order changes from run to run, and a
    // committed manifest would then churn in every diff.
    std::vector<const std::pair<const std::string, ManifestEntry>*> sorted;
    sorted.reserve(entries.size());
    for (const auto& item : entries) sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out;
    for (const auto* item : sorted) {
        const auto& [id, entry] = *item;
        if (!out.empty()) out += '\n';
        out += '[';
        out += quote_toml(id);
        out += "]\n";
        out += "clause_hash = " + quote_toml(entry.clause_hash) + '\n';
        out += "source_hash = " + quote_toml(entry.source_hash) + '\n';
        out += "generated_at = " + quote_toml(common::format_rfc3339_utc(entry.generated_at)) + '\n';
        out += "model = " + quote_toml(entry.model) + '\n';
    }
    return out;
}

bool Manifest::is_stale(std::string_view clause_id, std::string_view clause_hash, std::string_view source_hash) const {
    const auto it = entries.find(std::string(clause_id));
    return it == entries.end() || it->second.clause_hash != clause_hash || it->second.source_hash != source_hash;
}

void Manifest::retain_clauses(const std::vector<std::string>& clause_ids,
                              const std::unordered_set<std::string>& owned) {
    const std::unordered_set<std::string_view> keep(clause_ids.begin(), clause_ids.end());
    std::erase_if(entries, [&](const auto& item) {
        if (keep.contains(item.first) || !owned.contains(item.first)) return false;
        // A save drops from the file what its base holds and the entries do
        // not; an entry recorded since the last save is not in the base yet.
        base_.try_emplace(item.first, item.second);
        return true;
    });
}

}  // namespace quarn::config
