#include "analysis/interrupt.hpp"

namespace quarn::analysis {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int signo) {
    if (g_signal == 0) g_signal = signo;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls keep the wait for a child going; the flag is
    // looked at between steps.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
    sigaction(SIGHUP, &action, &old_hup_);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
}

int InterruptGuard::received() { return g_signal; }

}  // namespace quarn::analysis
