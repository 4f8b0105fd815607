#include "common/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <csignal>

#include "common/fs.hpp"

namespace quarn::common {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> g_group{0};
std::atomic<int> g_received{0};
std::atomic<bool> g_active{false};
std::atomic<bool> g_exit_idle{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

struct sigaction g_old[3];

// Passes `signo` on to the forwarded child's group, if there is one, and
// notes it. Async-signal-safe.
void forward_interrupt(int signo) noexcept {
    int none = 0;
    g_received.compare_exchange_strong(none, signo);
    if (const pid_t group = g_group.load(); group > 0) ::kill(-group, signo);
}

extern "C" void on_interrupt(int signo) {
    forward_interrupt(signo);
    if (g_exit_idle.load() && g_group.load() == 0) ::_exit(128 + signo);
}

extern "C" void on_signal_remove_temps(int signo) {
    remove_pending_temp_files();
    ::signal(signo, SIG_DFL);
    ::raise(signo);  // delivered as the handler returns
}

// Puts `handler` in place for the three signals, `blocked` held off while it
// runs and `old` receiving the actions it replaces. A wait the signal
// interrupts goes on after the handler. A signal ignored when quarn started
// (nohup, a background job of a script) stays ignored, for quarn and its
// children alike: the old action is read first, so such a signal is never
// caught, not even for a moment.
void install_handlers(void (*handler)(int), const sigset_t& blocked, struct sigaction (&old)[3]) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = blocked;
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], nullptr, &old[i]);
        if (old[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
}

void restore_handlers(const struct sigaction (&old)[3]) {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old[i], nullptr);
}

}  // namespace

TempFilesRemovedOnSignal::TempFilesRemovedOnSignal() {
    sigset_t all_three;
    sigemptyset(&all_three);
    for (int signo : kSignals) sigaddset(&all_three, signo);
    install_handlers(on_signal_remove_temps, all_three, old_);
}

TempFilesRemovedOnSignal::~TempFilesRemovedOnSignal() { restore_handlers(old_); }

void set_forwarded_group(pid_t group) noexcept {
    g_group.store(group);
    // A signal that came while the child was being started had no group to
    // go to yet.
    if (const int signo = g_received.load(); group > 0 && signo != 0) ::kill(-group, signo);
}

bool interrupts_forwarded() { return g_active.load(); }

InterruptForwarding::InterruptForwarding() {
    // The state is global: a second guard would overwrite the first one's
    // saved handlers and put back its own on the way out.
    [[maybe_unused]] const bool was_active = g_active.load();
    assert(!was_active && "InterruptForwarding does not nest");
    g_received.store(0);
    g_exit_idle.store(false);
    sigset_t none;
    sigemptyset(&none);
    g_active.store(true);
    install_handlers(on_interrupt, none, g_old);
}

InterruptForwarding::~InterruptForwarding() {
    restore_handlers(g_old);
    g_active.store(false);
    g_exit_idle.store(false);
}

int InterruptForwarding::received() { return g_received.load(); }

std::string signal_name(int signo) {
    switch (signo) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signo);
    }
}

void InterruptForwarding::exit_when_idle(bool on) {
    g_exit_idle.store(on);
    if (const int signo = g_received.load(); on && signo != 0 && g_group.load() == 0) ::_exit(128 + signo);
}

}  // namespace quarn::common
