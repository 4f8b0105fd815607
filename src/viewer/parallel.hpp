#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "spec/model.hpp"

// Start-up work shared out over threads.
namespace quarn::viewer {

// Clauses and fallbacks of a spec.
[[nodiscard]] std::size_t count_spec_clauses(const spec::Spec& spec);

// Where runs of consecutive specs with about equal numbers of clauses begin,
// at most `runs` of them (at least one), followed by specs.size().
[[nodiscard]] std::vector<std::size_t> spec_runs(const std::vector<spec::Spec>& specs, std::size_t runs);

// Runs `task(k)` for every k in [0, count) on up to `workers` threads, the
// calling one among them; the first exception thrown is rethrown once all
// are done. With no thread to be had, fewer threads do the work.
template <class Task>
void run_tasks(std::size_t count, std::size_t workers, Task task) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    auto work = [&] {
        for (std::size_t k; (k = next++) < count;) {
            try {
                task(k);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t w = 1; w < std::min(workers, count); ++w) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace quarn::viewer
