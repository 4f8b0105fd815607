#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "gen/generated_file_writer.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

// A test file that an editor makes while a write is building it (the file
// was missing when the writer looked) keeps what the editor saved: the
// write fails and says why. Before, the writer's new file was renamed over
// the editor's.
TEST(WriteTestFile, AFileMadeMeanwhileKeepsWhatWasSaved) {
    test_support::TempDir tmp;
    GenerateAssignment assignment;
    assignment.id = "agent_0";
    assignment.project_root = tmp.path().string();
    assignment.test_dir = (tmp.path() / "gen").string();
    assignment.target_language = "python";
    const ManifestHandle manifest = std::make_shared<SharedManifest>();
    const std::filesystem::path gen = tmp.path() / "gen";
    std::filesystem::create_directories(gen);
    const std::filesystem::path file = gen / "spec" / "sec_test.py";
    const std::string saved = "def test_saved():\n    assert True\n";

    // Long enough that building the new file takes a while.
    std::string code;
    for (int i = 0; i < 60000; ++i) code += "def test_" + std::to_string(i) + "():\n    assert True\n\n\n";

    const int events = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(::inotify_add_watch(events, gen.c_str(), IN_CREATE), 0);
    bool made = false;
    std::thread editor([&] {
        // The writer makes the file's directory, finds no file there and
        // builds it; the editor saves a new file of its own meanwhile, as
        // an editor does: only where none is.
        pollfd ready{events, POLLIN, 0};
        alignas(struct inotify_event) char buffer[4096];
        if (::poll(&ready, 1, 30'000) != 1 || ::read(events, buffer, sizeof buffer) <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return;  // the writer came first
        made = ::write(fd, saved.data(), saved.size()) == static_cast<ssize_t>(saved.size());
        ::close(fd);
    });
    try {
        (void)write_test_file(assignment, manifest, tmp.path() / "gen" / "manifest.toml", "spec::sec::must_a", code);
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to write test file " + file.string() +
                                             ": it was made while the test was written; it was left as it is, "
                                             "write the test again");
    }
    editor.join();
    ::close(events);
    ASSERT_TRUE(made) << "the editor came after the writer; no race was run";
    EXPECT_TRUE(tmp.read("gen/spec/sec_test.py") == saved);  // too long for a readable difference
}

}  // namespace
}  // namespace quarn::gen
