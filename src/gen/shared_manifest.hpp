#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/warning.hpp"
#include "config/manifest.hpp"

namespace quarn::gen {

// The one manifest of a generate run, shared by every agent's tool set: each
// written test inserts its entry under the lock and then sees the file saved
// with it (record_and_save, or record for each test of a batch and one
// save_through for them all).
class SharedManifest {
public:
    // `warn` is told when a save keeps an unreadable file.
    explicit SharedManifest(config::Manifest manifest = {}, common::WarningSink warn = {});

    // Inserts the entry; returns its ticket for save_through and saved.
    std::uint64_t record(const std::string& clause_id, config::ManifestEntry entry);

    // Returns once a save that holds every entry up to `ticket` has reached
    // the file. Saves never overlap and each holds every entry inserted
    // before it began; writers that queue up during one save share the next
    // instead of saving once each. Throws the save's error when the save that
    // would have held the entry fails. These saves are atomic but not synced:
    // the command's final save syncs.
    void save_through(std::uint64_t ticket, const std::filesystem::path& path);

    // Whether a save that reached the file holds the entry of `ticket`.
    [[nodiscard]] bool saved(std::uint64_t ticket);

    void record_and_save(const std::string& clause_id, config::ManifestEntry entry, const std::filesystem::path& path);

    // A copy of the manifest as it stands.
    [[nodiscard]] config::Manifest snapshot() const;
    // The manifest, moved out: for its owner once no writer is left.
    [[nodiscard]] config::Manifest release();

private:
    mutable std::mutex mutex_;  // guards manifest_ and inserted_
    config::Manifest manifest_;
    common::WarningSink warn_;
    std::mutex save_mutex_;       // one save at a time; taken before `mutex_`
    std::uint64_t inserted_ = 0;  // entries inserted so far (under `mutex_`)
    std::uint64_t saved_ = 0;     // how many of them the last good save held (under `save_mutex_`)
    bool saved_once_ = false;     // under `save_mutex_`
};

using ManifestHandle = std::shared_ptr<SharedManifest>;

}  // namespace quarn::gen
