#pragma once

// Minor page faults of work done in this process, for the benchmarks that
// time it in process. A fresh page can cost more than the work that touches
// it, so its faults are shown beside every time. Header-only so any
// benchmark can include it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <utility>

namespace quarn::bench {

// This process's minor page faults so far, all its threads counted.
inline long process_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The calling thread's minor page faults so far.
inline long thread_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The minor page faults of children that ended and were waited for so far.
inline long children_minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_minflt;
}

// This process's minor page faults from construction to stop() (or the end
// of the scope), per iteration, as the counter `name`. Construct it after
// the set-up, just before the timed loop, so the set-up's faults are not
// counted; stop it right after the loop when work follows there.
class IterationFaults {
public:
    explicit IterationFaults(benchmark::State& state, std::string name = "faults")
        : state_(state), name_(std::move(name)), start_(process_minor_faults()) {}
    ~IterationFaults() { stop(); }
    IterationFaults(const IterationFaults&) = delete;
    IterationFaults& operator=(const IterationFaults&) = delete;

    void stop() {
        if (stopped_) return;
        stopped_ = true;
        const long faults = process_minor_faults() - start_;
        // A case that ended before its first iteration has nothing to show.
        if (state_.iterations() == 0) return;
        state_.counters[name_] = static_cast<double>(faults) / static_cast<double>(state_.iterations());
    }

private:
    benchmark::State& state_;
    std::string name_;
    long start_;
    bool stopped_ = false;
};

}  // namespace quarn::bench
