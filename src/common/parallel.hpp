#pragma once

#include <cstddef>
#include <functional>

namespace quarn::common {

// Runs `task(k)` once for every k in [0, tasks) on min(workers, tasks)
// std::jthreads of its own (at least one), each taking the next k as it
// becomes free: tasks start in order, at most `workers` run at once, and a
// task blocking its thread holds up no other. Returns once every task has
// ended; the first exception a task threw is then rethrown, the other tasks
// having run all the same. When threads cannot be started, those that could
// do the work, or the calling thread when none could.
void run_parallel(std::size_t workers, std::size_t tasks, const std::function<void(std::size_t)>& task);

// The same, with the calling thread as one of the `workers`: one thread
// fewer to start, for short tasks whose threads cost more than they wait.
void run_parallel_here(std::size_t workers, std::size_t tasks, const std::function<void(std::size_t)>& task);

// Workers for run_parallel: the cores the calling thread may run on, at
// least one and at most `most`.
[[nodiscard]] std::size_t workers_up_to(std::size_t most);

}  // namespace quarn::common
