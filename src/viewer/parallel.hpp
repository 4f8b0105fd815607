#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

// Start-up work shared out over threads.
namespace quarn::viewer {

// Items numbered 0, 1, 2, ... made ready by several threads in any order,
// each taken up by `step(k)` in number order as soon as it and every item
// before it are ready. The thread that readies the item a run of steps waits
// for runs them, one thread at a time; the others go back to their work.
class InOrder {
public:
    template <class Step>
    void ready(std::size_t k, Step step) {
        std::unique_lock lock(mutex_);
        if (ready_.size() <= k) ready_.resize(k + 1, false);
        ready_[k] = true;
        if (running_) return;  // the thread stepping takes it in its turn
        running_ = true;
        while (next_ < ready_.size() && ready_[next_]) {
            const std::size_t item = next_++;
            lock.unlock();
            try {
                step(item);
            } catch (...) {
                lock.lock();
                running_ = false;
                throw;
            }
            lock.lock();
        }
        running_ = false;
    }
    // How many items have been taken up; final once every `ready` returned.
    [[nodiscard]] std::size_t done() {
        std::lock_guard lock(mutex_);
        return next_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> ready_;
    std::size_t next_ = 0;
    bool running_ = false;
};

}  // namespace quarn::viewer
