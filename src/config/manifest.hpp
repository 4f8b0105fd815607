#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/fs.hpp"
#include "common/time.hpp"
#include "common/warning.hpp"

namespace quarn::config {

// What one generated test was made from.
struct ManifestEntry {
    std::string clause_hash;         // the clause's content hash at generation time
    std::string source_hash;         // always written empty
    common::Timestamp generated_at;  // UTC
    std::string model;               // always written "agent"
    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// The generation manifest, manifest.toml in the generated-tests directory:
// clause identifier to the entry of its generated test. Recording a test is a
// plain insertion into `entries`, then a save of the whole manifest.
class Manifest {
public:
    std::unordered_map<std::string, ManifestEntry> entries;

    // A missing file, an empty one or one of white space alone gives an empty
    // manifest. Throws quarn::Error "failed to read manifest {}: {}" or
    // "failed to parse manifest {}: {}".
    [[nodiscard]] static Manifest load(const std::filesystem::path& path);

    // Like load, but a file that cannot be read or parsed gives an empty
    // manifest that remembers it: the first save to the same path that still
    // cannot read it keeps the old file as "<path>.bak", or "<path>.bak.1" and
    // on when that is taken (and says so to the save's warning sink) instead
    // of overwriting it.
    [[nodiscard]] static Manifest load_or_empty(const std::filesystem::path& path);

    // From now on save writes neither the file nor its backup when `path`
    // (links resolved) lies outside `root`: it warns instead. Copies share
    // the one warning.
    void confine_to(const std::filesystem::path& root);

    // Saves this manifest's changes to `path`, creating missing parent
    // directories. Another run may save the same file meanwhile, so under an
    // advisory lock (flock on "<path>.lock", removed again) the file is read
    // afresh and only what changed here since this manifest was loaded or last
    // saved is applied to it (entries set, entries dropped); every other entry
    // stays as the file has it. The result, which `entries` then holds too,
    // goes through a temporary file and a rename, so the manifest is never left
    // half-written. Throws quarn::Error.
    // Durability::Unsynced for the many saves of a run whose last save syncs.
    void save(const std::filesystem::path& path, const common::WarningSink& warn,
              common::Durability durability = common::Durability::Synced);

    // The file text: one quoted-key table per entry in identifier order, blank
    // lines between, four string keys each; empty text for no entries.
    [[nodiscard]] std::string to_toml() const;

    // True when there is no entry for `clause_id`, or its hashes differ.
    [[nodiscard]] bool is_stale(std::string_view clause_id, std::string_view clause_hash,
                                std::string_view source_hash) const;

    // Drops the entries of `owned` (the clauses this run read from the file
    // or wrote) whose identifier is not in `clause_ids`, here and from the
    // file at the next save. Every other entry stays: another run may have
    // saved it meanwhile, for a spec this one never read.
    void retain_clauses(const std::vector<std::string>& clause_ids, const std::unordered_set<std::string>& owned);

private:
    // The entries as the file held them when this manifest was loaded or last
    // saved: what `entries` differs from is this run's change.
    std::unordered_map<std::string, ManifestEntry> base_;

    // The file this manifest stands in for after it could not be loaded.
    std::optional<std::filesystem::path> unreadable_file_;

    struct Confinement {
        std::filesystem::path root;  // resolved
        std::shared_ptr<std::atomic<bool>> warned;
    };
    std::optional<Confinement> confinement_;
};

}  // namespace quarn::config
