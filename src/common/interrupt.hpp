#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace quarn::common {

// While alive, SIGINT, SIGTERM and SIGHUP no longer end quarn at once: the
// first is noted, and each is passed on to the process group of the child
// started with ProcessGroup::Forwarded, so a test runner and everything it
// started stop with quarn and are waited for, and temporary files can be
// removed before quarn ends with status 128 + signal. The previous handlers
// come back when it is destroyed. A signal ignored at the start stays
// ignored.
//
// Its state is global, so one guard is alive at a time: guards do not nest
// (asserted). The received signal outlives the guard: received() still
// answers after it is destroyed, until the next guard starts, so a caller
// that ran a guarded step (the MCP server after `debug bisect`) can still
// end with the signal that stopped it.
class InterruptForwarding {
public:
    InterruptForwarding();
    ~InterruptForwarding();
    InterruptForwarding(const InterruptForwarding&) = delete;
    InterruptForwarding& operator=(const InterruptForwarding&) = delete;

    // The first signal noted since the last guard began, or 0; kept after
    // that guard is gone.
    [[nodiscard]] static int received();

    // While set, a signal that arrives with no child to pass it to ends quarn
    // at once with status 128 + signal: for waits that hold nothing to clean
    // up. A signal noted before it was set ends quarn here.
    static void exit_when_idle(bool on);
};

// While alive, SIGINT, SIGTERM and SIGHUP first remove the temporary files of
// the file replacements under way (remove_pending_temp_files), then end quarn
// as the signal would have: a command that writes files from many threads
// and has no child to wait for leaves nothing behind, and every file it
// replaces holds its old content or its new one. A signal ignored at the
// start stays ignored; the previous handlers come back when it is destroyed.
class TempFilesRemovedOnSignal {
public:
    TempFilesRemovedOnSignal();
    ~TempFilesRemovedOnSignal();
    TempFilesRemovedOnSignal(const TempFilesRemovedOnSignal&) = delete;
    TempFilesRemovedOnSignal& operator=(const TempFilesRemovedOnSignal&) = delete;

private:
    struct sigaction old_[3];
};

// Whether an InterruptForwarding is alive.
[[nodiscard]] bool interrupts_forwarded();

// The group InterruptForwarding passes signals on to (0: none). Set by run_process
// around the life of a ProcessGroup::Forwarded child.
void set_forwarded_group(pid_t group) noexcept;

// "SIGINT", "SIGTERM" or "SIGHUP"; "signal {n}" for any other.
[[nodiscard]] std::string signal_name(int signo);

}  // namespace quarn::common
