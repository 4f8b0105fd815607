#include "gen/shared_manifest.hpp"

namespace quarn::gen {

SharedManifest::SharedManifest(config::Manifest manifest, common::WarningSink warn)
    : manifest_(std::move(manifest)), warn_(std::move(warn)) {}

std::uint64_t SharedManifest::record(const std::string& clause_id, config::ManifestEntry entry) {
    const std::lock_guard guard(mutex_);
    manifest_.entries.insert_or_assign(clause_id, std::move(entry));
    return ++inserted_;
}

void SharedManifest::save_through(std::uint64_t ticket, const std::filesystem::path& path) {
    const std::lock_guard save_guard(save_mutex_);
    if (saved_ >= ticket) return;  // a save that began after the insert held it
    if (!saved_once_) {
        // The first save goes through the manifest itself: it is the one that
        // keeps an unreadable old file as .bak.
        const std::lock_guard guard(mutex_);
        const std::uint64_t holds = inserted_;
        manifest_.save(path, warn_, common::Durability::Unsynced);
        saved_once_ = true;
        saved_ = holds;
        return;
    }
    // Later saves write a copy, so writers can insert meanwhile and share the
    // next save.
    config::Manifest copy;
    std::uint64_t holds = 0;
    {
        const std::lock_guard guard(mutex_);
        copy = manifest_;
        holds = inserted_;
    }
    copy.save(path, warn_, common::Durability::Unsynced);
    saved_ = holds;
}

bool SharedManifest::saved(std::uint64_t ticket) {
    const std::lock_guard save_guard(save_mutex_);
    return saved_ >= ticket;
}

void SharedManifest::record_and_save(const std::string& clause_id, config::ManifestEntry entry,
                                     const std::filesystem::path& path) {
    save_through(record(clause_id, std::move(entry)), path);
}

config::Manifest SharedManifest::snapshot() const {
    const std::lock_guard guard(mutex_);
    return manifest_;
}

config::Manifest SharedManifest::release() {
    const std::lock_guard guard(mutex_);
    return std::move(manifest_);
}

}  // namespace quarn::gen
