#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/parallel.hpp"

namespace quarn::common {
namespace {

// Every task runs once, on threads other than the caller's, never more of
// them at once than asked for and never more threads than tasks.
TEST(RunParallel, EveryTaskRunsOnceWithinTheWorkerCount) {
    struct Case {
        std::size_t workers;
        std::size_t tasks;
    };
    for (const Case c : {Case{1, 5}, Case{0, 4}, Case{3, 50}, Case{8, 3}, Case{4, 1}, Case{2, 0}, Case{0, 0}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.tasks) + " tasks");
        std::vector<std::atomic<int>> runs(c.tasks);
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        run_parallel(c.workers, c.tasks, [&](std::size_t k) {
            const int now = ++running;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            {
                const std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            std::this_thread::yield();
            ++runs.at(k);
            --running;
        });
        for (std::size_t k = 0; k < c.tasks; ++k) EXPECT_EQ(runs[k], 1) << "task " << k;
        const std::size_t allowed = std::min(std::max<std::size_t>(c.workers, 1), c.tasks);
        EXPECT_LE(static_cast<std::size_t>(most.load()), allowed);
        EXPECT_LE(threads.size(), allowed);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

// Tasks that wait for one another all get a thread of their own: with as
// many workers as tasks none waits for a thread another one holds.
TEST(RunParallel, BlockedTasksHoldUpNoOther) {
    constexpr std::size_t kTasks = 6;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t present = 0;
    std::atomic<int> met{0};
    run_parallel(kTasks, kTasks, [&](std::size_t) {
        std::unique_lock lock(mutex);
        ++present;
        arrived.notify_all();
        // A guard against hanging the suite, not a measure of speed.
        if (arrived.wait_for(lock, std::chrono::seconds(30), [&] { return present == kTasks; })) ++met;
    });
    EXPECT_EQ(met, static_cast<int>(kTasks));
}

// A task's exception reaches the caller once every other task has run;
// of several, the first thrown is the one seen.
TEST(RunParallel, TheFirstExceptionReachesTheCallerAfterTheOthersRan) {
    for (const std::size_t workers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::atomic<int> finished{0};
        try {
            run_parallel(workers, 20, [&](std::size_t k) {
                if (k == 3) throw std::runtime_error("task 3 failed");
                std::this_thread::yield();
                ++finished;
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 3 failed");
            EXPECT_EQ(finished, 19);
        }
    }
    // One worker runs them in order, so the first thrown is known.
    try {
        run_parallel(1, 6, [](std::size_t k) {
            if (k % 2 == 1) throw std::logic_error("task " + std::to_string(k));
        });
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "task 1");
    }
}

// With the caller as one of the workers: every task once, the caller among
// the threads that ran them, and never more threads than asked for; one
// worker starts no thread at all.
TEST(RunParallelHere, TheCallerIsOneOfTheWorkers) {
    struct Case {
        std::size_t workers;
        std::size_t tasks;
    };
    for (const Case c : {Case{1, 5}, Case{0, 4}, Case{3, 50}, Case{8, 3}, Case{4, 1}, Case{2, 0}}) {
        SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.tasks) + " tasks");
        std::vector<std::atomic<int>> runs(c.tasks);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        run_parallel_here(c.workers, c.tasks, [&](std::size_t k) {
            {
                const std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            // Long enough for every thread to take one.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++runs.at(k);
        });
        for (std::size_t k = 0; k < c.tasks; ++k) EXPECT_EQ(runs[k], 1) << "task " << k;
        EXPECT_LE(threads.size(), std::min(std::max<std::size_t>(c.workers, 1), c.tasks));
        EXPECT_EQ(threads.count(std::this_thread::get_id()), c.tasks == 0 ? 0u : 1u);
        if (c.workers <= 1) {
            EXPECT_LE(threads.size(), 1u);
        }
    }
    try {
        run_parallel_here(3, 9, [](std::size_t k) {
            if (k == 4) throw std::runtime_error("task 4 failed");
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 4 failed");
    }
}

TEST(RunParallel, TasksStartInOrder) {
    std::vector<std::size_t> order;
    run_parallel(1, 10, [&](std::size_t k) { order.push_back(k); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The count follows the cores the thread is allowed, not the machine's: a
// job pinned to a few of many cores starts no more workers than it has.
TEST(WorkersUpTo, CountsTheCoresTheThreadMayRunOn) {
    // On a thread of its own, so the pinning ends with it.
    std::thread([] {
        cpu_set_t all;
        CPU_ZERO(&all);
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &all)) cpus.push_back(c);
        }
        ASSERT_FALSE(cpus.empty());
        EXPECT_EQ(workers_up_to(0), 1u);
        EXPECT_EQ(workers_up_to(1024), cpus.size());
        for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}}) {
            if (allowed > cpus.size()) continue;
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
            ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
            EXPECT_EQ(workers_up_to(4), allowed);
            EXPECT_EQ(workers_up_to(1), 1u);
        }
    }).join();
}

}  // namespace
}  // namespace quarn::common
