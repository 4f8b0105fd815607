#pragma once

// A thread that swaps a directory and a link to somewhere else
// (renameat2 RENAME_EXCHANGE) as fast as it can, for tests of writes that
// must never follow the link out.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace quarn::test_support {

class RenameSwapper {
public:
    // Swaps `dir` and `link` until stopped, for at most `limit`.
    RenameSwapper(std::filesystem::path dir, std::filesystem::path link, std::chrono::seconds limit)
        : thread_([this, dir = std::move(dir), link = std::move(link), limit] {
              const auto until = std::chrono::steady_clock::now() + limit;
              while (!stop_.load() && std::chrono::steady_clock::now() < until) {
                  if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
              }
          }) {}
    ~RenameSwapper() { stop(); }
    RenameSwapper(const RenameSwapper&) = delete;
    RenameSwapper& operator=(const RenameSwapper&) = delete;

    // Stops swapping; how many swaps were made.
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return swaps_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

}  // namespace quarn::test_support
