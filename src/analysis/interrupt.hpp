#pragma once

#include <csignal>

namespace quarn::analysis {

// While alive, SIGINT, SIGTERM and SIGHUP (a closed terminal) only set a flag,
// so a bisect can put the user's repository back before it stops; the previous handlers come back
// when it is destroyed.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The first signal received since the guard was made, or 0.
    [[nodiscard]] static int received();

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    struct sigaction old_hup_ {};
};

}  // namespace quarn::analysis
