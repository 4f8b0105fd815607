#include "common/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn::common {

std::size_t workers_up_to(std::size_t most) {
    // The cores this thread may run on, not the machine's: a CI job or a
    // container pinned to two of many would start more threads than it has
    // cores, and they would wait on each other. The machine's count, read
    // from a file, only when the system call fails.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const std::size_t cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                  ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                  : std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, std::max<std::size_t>(most, 1));
}

namespace {

void run_on(std::size_t workers, std::size_t tasks, const std::function<void(std::size_t)>& task, bool here) {
    if (tasks == 0) return;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr first_error;
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < tasks;) {
            try {
                task(k);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!first_error) first_error = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        const std::size_t wanted = std::min(std::max<std::size_t>(workers, 1), tasks) - (here ? 1 : 0);
        threads.reserve(wanted);
        for (std::size_t w = 0; w < wanted; ++w) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        if (here || threads.empty()) work();
    }  // joins
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace

void run_parallel(std::size_t workers, std::size_t tasks, const std::function<void(std::size_t)>& task) {
    run_on(workers, tasks, task, false);
}

void run_parallel_here(std::size_t workers, std::size_t tasks, const std::function<void(std::size_t)>& task) {
    run_on(workers, tasks, task, true);
}

}  // namespace quarn::common
