#pragma once

// A project whose one runner notes its pid and temporary result file, then
// runs until it is stopped: for tests that end a `quarn_run` call midway.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_util.hpp"
#include "support/spawn.hpp"

namespace quarn::e2e {

class SlowRunnerProject {
public:
    SlowRunnerProject() {
        dir_.write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n\n[runner.probe]\ncommand = \"sh " +
                                     (dir_.path() / "runner.sh").string() +
                                     " {json_path}\"\ntest_dir = \"tests\"\nformat = \"quarn-json\"\n"
                                     "file_extensions = [\"py\"]\navailable_check = \"sh\"\n");
        dir_.write("quarn/pay.quarn.md", "# Pay\n\n## Refunds\n\n- **MUST** refund the whole amount\n");
        dir_.write("tests/pay__refunds__must_refund_the_whole_amount_test.py", "def test(): pass\n");
        dir_.write("runner.sh", "printf '%s %s' \"$$\" \"$1\" > \"$QUARN_E2E_MARK.part\"\n"
                                "mv \"$QUARN_E2E_MARK.part\" \"$QUARN_E2E_MARK\"\nexec sleep 60\n");
        std::filesystem::create_directories(temp_dir());
    }
    SlowRunnerProject(const SlowRunnerProject&) = delete;
    SlowRunnerProject& operator=(const SlowRunnerProject&) = delete;

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
    // Created by the runner once it runs.
    [[nodiscard]] std::filesystem::path mark() const { return outside_.path() / "runner-started"; }
    // TMPDIR of quarn and the runner.
    [[nodiscard]] std::filesystem::path temp_dir() const { return outside_.path() / "tmp"; }
    [[nodiscard]] test_support::EnvOverlay env() const {
        return {{"QUARN_E2E_MARK", mark().string()}, {"TMPDIR", temp_dir().string()}};
    }

    // Waits until the runner has started and reads what it noted.
    void wait_for_runner() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(mark()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(mark())) << "the runner did not start";
        std::istringstream noted(read_text(mark()));
        std::string file;
        noted >> runner_ >> file;
        ASSERT_GT(runner_, 0);
        ASSERT_FALSE(file.empty());
        result_file_ = file;
    }
    [[nodiscard]] const std::filesystem::path& result_file() const { return result_file_; }

    // The runner has ended and nothing the run made is left. A runner left
    // running is stopped here, so it does not outlive the test.
    void expect_nothing_left() const {
        const bool running = ::kill(runner_, 0) == 0;
        EXPECT_FALSE(running) << "the runner is still running";
        if (running) ::kill(runner_, SIGKILL);
        EXPECT_FALSE(std::filesystem::exists(result_file_)) << result_file_;
        EXPECT_TRUE(std::filesystem::is_empty(temp_dir()));
    }

private:
    TempDir dir_;
    TempDir outside_;
    pid_t runner_ = -1;
    std::filesystem::path result_file_;
};

}  // namespace quarn::e2e
