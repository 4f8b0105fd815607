#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "run/result.hpp"
#include "spec/model.hpp"

namespace quarn::run {

enum class TestLanguage { Rust, Python, TypeScript, Other, Go };

// The language of a test file by its extension without the dot ("rs", "py",
// "ts", "go"); Other for any other.
[[nodiscard]] TestLanguage language_of_extension(std::string_view extension);

// Whether a collected test holds its file's content. A run over the directory
// it was collected from never needs it (the file is there already), and a
// large project's test files were a good part of such a run's memory.
enum class TestContent : std::uint8_t { Held, OnDisk };

// One generated test file handed to a runner.
struct GeneratedTest {
    std::string clause_id;
    std::string content;
    std::filesystem::path file_path;  // relative to the test directory
    TestLanguage language = TestLanguage::Other;
    // The file `content` was just read from, when it came from disk: writing
    // the test back there is skipped instead of reading the file again.
    // Not part of the test's value. Its text alone: a path object costs more
    // to build than the comparison it serves.
    std::string read_from{};
    // OnDisk: `content` is empty and the file at `read_from` holds it.
    TestContent held = TestContent::Held;
    friend bool operator==(const GeneratedTest& a, const GeneratedTest& b) {
        return a.clause_id == b.clause_id && a.content == b.content && a.file_path == b.file_path &&
               a.language == b.language;
    }
};

// What a run keeps of a test's passing results that come one after another
// under one clause id: every one, or the last. A report shows a clause's
// strictest result (the later one on a tie) and lists failures besides, so
// it reads the same from the last pass alone, and a test that passed a
// million times in a row costs one result.
enum class RepeatedPasses : std::uint8_t { Kept, LastKept };

class TestRunner {
public:
    virtual ~TestRunner() = default;
    // For the runs after this call; Kept until then. Runners that cannot
    // fold passes keep them all.
    void set_repeated_passes(RepeatedPasses passes) { repeated_passes_ = passes; }
    [[nodiscard]] RepeatedPasses repeated_passes() const { return repeated_passes_; }
    // Writes the tests into `test_dir`, runs them and maps what the test tool
    // reports back to the clauses of `specs`. A run that failed (a non-zero
    // exit, a signal, a bail-out, a result file never written) gives each
    // clause whose test file was handed to the tool and that got no result
    // an Errored one. Throws quarn::Error when the tests cannot be run at all.
    [[nodiscard]] virtual RunResult run(std::span<const GeneratedTest> tests, const std::filesystem::path& test_dir,
                                        std::span<const spec::Spec> specs) = 0;
    // Whether the runner's program is installed.
    [[nodiscard]] virtual bool is_available() = 0;
    [[nodiscard]] virtual std::string_view name() const = 0;

private:
    RepeatedPasses repeated_passes_ = RepeatedPasses::Kept;
};

}  // namespace quarn::run
