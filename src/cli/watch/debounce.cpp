/*
 * Merges a burst of change messages into one wake-up, returning false once every sender is gone
 * and the queue is empty.
 */
#include "cli/watch/debounce.hpp"

namespace quarn::cli {

bool wait_for_burst(Receiver<Change>& changes, std::chrono::milliseconds quiet) {
    if (changes.recv() == RecvStatus::Closed) return false;
    for (;;) {
        const RecvStatus status = changes.recv_timeout(quiet);
        if (status == RecvStatus::Closed) return false;
        if (status == RecvStatus::Timeout) break;
    }
    // Drops messages that are still queued, so the next call waits for a new change.
    while (changes.try_recv() == RecvStatus::Message) {
    }
    return true;
}

}  // namespace quarn::cli
