#pragma once

#include <memory>
#include <mutex>

#include "common/warning.hpp"
#include "config/manifest.hpp"

namespace quarn::gen {

// The one manifest of a generate run, shared by every agent's tool set: each
// written test inserts its entry and saves the whole file under the lock.
struct SharedManifest {
    std::mutex mutex;
    config::Manifest manifest;
    common::WarningSink warn;  // set by the caller; told when a save keeps an unreadable file
};

using ManifestHandle = std::shared_ptr<SharedManifest>;

}  // namespace quarn::gen
