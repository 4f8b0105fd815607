/*
 * Test doubles for the process runner that Git uses. FakeGit records each argument list and
 * returns whatever its scripted Answer builds, with ok and fail producing a successful or exit-128
 * output. MissingGit counts its calls and throws, as when git cannot be started.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"

namespace quarn::analysis::testing {

// A process runner that answers git commands from a script and records them.
class FakeGit final : public common::ProcessRunner {
public:
    using Answer = std::function<common::ProcessOutput(const std::vector<std::string>& args)>;

    explicit FakeGit(Answer answer) : answer_(std::move(answer)) {}

    common::ProcessOutput run(const common::ProcessSpec& spec) override {
        // The call is recorded before answering, so it is listed even if the answer throws.
        calls.push_back(spec.args);
        return answer_(spec.args);
    }

    static common::ProcessOutput ok(std::string out) {
        common::ProcessOutput o;
        o.exit_code = 0;
        o.stdout_text = std::move(out);
        return o;
    }
    static common::ProcessOutput fail(std::string err) {
        common::ProcessOutput o;
        // 128 is the exit code git uses for fatal errors.
        o.exit_code = 128;
        o.stderr_text = std::move(err);
        return o;
    }

    std::vector<std::vector<std::string>> calls;

private:
    Answer answer_;
};

// A runner whose git cannot be started.
class MissingGit final : public common::ProcessRunner {
public:
    common::ProcessOutput run(const common::ProcessSpec&) override {
        ++calls;
        throw Error("No such file or directory (os error 2)");
    }
    int calls = 0;
};

}  // namespace quarn::analysis::testing
