#include "common/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

namespace quarn::common {
namespace {

// What a forked child reports by its exit status.
enum ChildExit : int { Clean = 0, Caught = 1, NoLongerIgnored = 2 };

// In a child whose SIGHUP is ignored (as under nohup), a thread sends SIGHUP
// to the process without pause while the guard is put in place and taken
// away again and again. An ignored signal must never be caught, not even
// while the handlers are being installed: InterruptForwarding would note it,
// TempFilesRemovedOnSignal would end the process with it.
template <typename Guard>
int hammer_ignored_sighup(int rounds) {
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }
    ::signal(SIGHUP, SIG_IGN);
    std::atomic<bool> stop{false};
    std::thread sender([&stop] {
        // Held off here, so each signal that is not discarded goes to the
        // thread installing the handlers.
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &hup, nullptr);
        while (!stop.load()) ::kill(::getpid(), SIGHUP);
    });
    int result = Clean;
    for (int i = 0; i < rounds && result == Clean; ++i) {
        const Guard guard;
        // Only forwarding notes a signal; the other guard would have ended
        // the process with it.
        if constexpr (std::is_same_v<Guard, InterruptForwarding>) {
            if (InterruptForwarding::received() != 0) result = Caught;
        }
    }
    stop.store(true);
    sender.join();
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    if (result == Clean && now.sa_handler != SIG_IGN) result = NoLongerIgnored;
    ::_exit(result);
}

TEST(SignalGuards, ASignalIgnoredAtTheStartIsNeverCaught) {
    const int forwarding = hammer_ignored_sighup<InterruptForwarding>(50000);
    EXPECT_TRUE(WIFEXITED(forwarding) && WEXITSTATUS(forwarding) == Clean) << forwarding;
    const int temp_files = hammer_ignored_sighup<TempFilesRemovedOnSignal>(50000);
    EXPECT_TRUE(WIFEXITED(temp_files) && WEXITSTATUS(temp_files) == Clean) << temp_files;
}

TEST(InterruptForwarding, TheReceivedSignalOutlivesTheGuardUntilTheNextOne) {
    {
        const InterruptForwarding guard;
        EXPECT_TRUE(interrupts_forwarded());
        EXPECT_EQ(InterruptForwarding::received(), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);  // no child: only noted
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_EQ(InterruptForwarding::received(), SIGTERM) << "the first one is kept";
    }
    EXPECT_FALSE(interrupts_forwarded());
    EXPECT_EQ(InterruptForwarding::received(), SIGTERM);
    const InterruptForwarding next;
    EXPECT_EQ(InterruptForwarding::received(), 0);
}

TEST(InterruptForwarding, TheHandlersBeforeItComeBack) {
    struct sigaction before[3]{};
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], nullptr, &before[i]);
    { const InterruptForwarding guard; }
    for (int i = 0; i < 3; ++i) {
        struct sigaction after {};
        ::sigaction(signals[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << signals[i];
    }
}

#ifndef NDEBUG
TEST(InterruptForwardingDeathTest, GuardsDoNotNest) {
    EXPECT_DEATH(
        {
            const InterruptForwarding outer;
            const InterruptForwarding inner;
        },
        "does not nest");
}
#endif

}  // namespace
}  // namespace quarn::common
