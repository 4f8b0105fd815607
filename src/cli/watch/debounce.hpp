#pragma once

#include <chrono>

#include "cli/watch/channel.hpp"
#include "cli/watch/event_filter.hpp"

namespace quarn::cli {

// Waits for one burst of changes: blocks for the first message, then waits
// until `quiet` passes without a further one (each message restarts the
// wait), then takes whatever is still queued. False when the channel closed.
[[nodiscard]] bool wait_for_burst(Receiver<Change>& changes, std::chrono::milliseconds quiet);

}  // namespace quarn::cli
