/*
 * Tests register_in_home, which adds a quarn server entry to .claude/mcp.json under a home
 * directory. It creates the file when it is absent. It rewrites an existing object while keeping
 * other servers, unknown keys and the file's mode. It refuses any content it cannot read back and
 * write without loss, and leaves those bytes as they were. Further tests cover paths that are not
 * regular files, and an agent replacing the file while the install runs, with inotify used to time
 * the replacement.
 */
#include "mcp/install.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace quarn::mcp {
namespace {

using ::testing::HasSubstr;

// The expected fresh file has two-space indentation, sorted keys and no trailing newline.
constexpr const char* kFresh =
    "{\n  \"mcpServers\": {\n    \"quarn\": {\n      \"args\": [\n        \"mcp\",\n        \"serve\"\n      ],\n"
    "      \"command\": \"quarn\",\n      \"transport\": \"stdio\"\n    }\n  }\n}";

TEST(Install, FreshFileAndIdempotence) {
    test_support::TempDir home;
    register_in_home(home.path());
    EXPECT_EQ(home.read(".claude/mcp.json"), kFresh);
    // A second run must leave the file byte for byte the same.
    register_in_home(home.path());
    EXPECT_EQ(home.read(".claude/mcp.json"), kFresh);
}

TEST(Install, KeepsOtherServersAndUnknownKeysAndReplacesOldEntry) {
    test_support::TempDir home;
    home.write(
        ".claude/mcp.json",
        R"({"zeta": 1, "mcpServers": {"other": {"command": "x", "extra": [1, 2]}, "quarn": "old"}, "alpha": {"k": null}})");
    ::chmod((home.path() / ".claude/mcp.json").c_str(), 0600);
    register_in_home(home.path());
    const nlohmann::json written = nlohmann::json::parse(home.read(".claude/mcp.json"));
    // Keys come back sorted at every level, and the old string entry for quarn is replaced by the
    // full object.
    EXPECT_EQ(written.dump(), R"({"alpha":{"k":null},"mcpServers":{"other":{"command":"x","extra":[1,2]},)"
                              R"("quarn":{"args":["mcp","serve"],"command":"quarn","transport":"stdio"}},"zeta":1})");
    struct stat st {};
    ASSERT_EQ(::stat((home.path() / ".claude/mcp.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Install, LeavesFilesItCannotExtendUntouched) {
    // A top level that is not an object, an mcpServers that is not an object, or trailing text
    // cannot hold the entry. 2^64 exceeds uint64, and the long fraction and 1e-400 cannot survive
    // a double. Duplicate keys would collapse into one.
    const std::string hostile[] = {"not json {", "[1, 2]", "\"text\"", "null", R"({"mcpServers": [1]})",
                                   R"({"mcpServers": null})", "{} {}",
                                   // A rewrite would change these values or drop one of them.
                                   R"({"big": 18446744073709551616})", R"({"long": 0.1000000000000000000001})",
                                   R"({"tiny": [1e-400]})", R"({"a": 1, "a": 2})",
                                   R"({"mcpServers": {"x": {"command": "a"}, "x": {"command": "b"}}})"};
    for (const std::string& content : hostile) {
        test_support::TempDir home;
        home.write(".claude/mcp.json", content);
        try {
            register_in_home(home.path());
            ADD_FAILURE() << "no error for " << content;
        } catch (const Error& e) {
            // The error names the file's path.
            EXPECT_THAT(std::string(e.what()), HasSubstr((home.path() / ".claude/mcp.json").string())) << content;
        }
        // Whatever the failure, the file's bytes are unchanged.
        EXPECT_EQ(home.read(".claude/mcp.json"), content);
    }
}

TEST(Install, NumbersComeBackWithTheirValues) {
    test_support::TempDir home;
    // Each number is spelled differently after the rewrite but keeps its value, so the install
    // goes ahead. 1.0e2 stays a float as 100.0, -0.0 keeps its sign, and the two large integers
    // fit uint64 and int64.
    home.write(".claude/mcp.json",
               R"({"n": [2.50, 1.0e2, -0.0, 0.1, 1E-7, 12345678901234567890, -9223372036854775808, 5e300, 0]})");
    register_in_home(home.path());
    const nlohmann::json written = nlohmann::json::parse(home.read(".claude/mcp.json"));
    EXPECT_EQ(written["n"].dump(), "[2.5,100.0,-0.0,0.1,1e-07,12345678901234567890,-9223372036854775808,5e+300,0]");
}

TEST(Install, NotUtf8IsRefusedAndKept) {
    test_support::TempDir home;
    // The lone 0xff byte makes the string invalid UTF-8.
    home.write(".claude/mcp.json", "{\"a\": \"\xff\"}");
    EXPECT_THROW(register_in_home(home.path()), Error);
    EXPECT_EQ(home.read(".claude/mcp.json"), "{\"a\": \"\xff\"}");
}

TEST(Install, AFileThatIsNotRegularIsRefusedWithoutReading) {
    test_support::TempDir home;
    std::filesystem::create_directories(home.path() / ".claude");
    const std::filesystem::path file = home.path() / ".claude/mcp.json";
    // Opening a FIFO for reading would block until some writer appears.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_THROW(register_in_home(home.path()), Error);  // returns at once instead of waiting for a writer
    std::filesystem::remove(file);
    // A link to an endless device would be read forever if it were followed.
    std::filesystem::create_symlink("/dev/zero", file);
    EXPECT_THROW(register_in_home(home.path()), Error);  // instead of reading without end
    // The link itself stays in place rather than being replaced by a written file.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
}

// The agent may rewrite its file while the entry is being added: what it
// wrote stays, and the entry goes in beside it.
TEST(Install, KeepsWhatTheAgentWritesMeanwhile) {
    test_support::TempDir home;
    // Long enough that reading and writing it back takes a while.
    nlohmann::json original = {{"mcpServers", {{"other", {{"command", "x"}}}}},
                               {"history", std::vector<std::string>(20000, std::string(80, 'h'))}};
    home.write(".claude/mcp.json", original.dump());
    nlohmann::json edited = original;
    edited["mcpServers"]["agent"] = {{"command", "y"}};
    // The agent's version is staged beside the target, so a single rename can put it in place
    // whole.
    home.write(".claude/agent.json", edited.dump());
    const std::filesystem::path file = home.path() / ".claude/mcp.json";

    const int events = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    // IN_CLOSE_NOWRITE fires when a descriptor opened on the file without write access is closed,
    // which marks the install's read finishing.
    ASSERT_GE(::inotify_add_watch(events, file.c_str(), IN_CLOSE_NOWRITE), 0);
    std::thread agent([&] {
        // As soon as the install has read the file, the agent puts its own
        // version in place, whole.
        alignas(struct inotify_event) char buffer[4096];
        // read blocks until the first event arrives, so the rename follows the install's read as
        // closely as the thread can manage.
        if (::read(events, buffer, sizeof buffer) > 0) {
            std::filesystem::rename(home.path() / ".claude/agent.json", file);
        }
    });
    register_in_home(home.path());
    agent.join();
    ::close(events);

    // The agent's version, with the entry unless the agent came after the
    // whole install; a second install adds it beside the agent's.
    nlohmann::json written = nlohmann::json::parse(home.read(".claude/mcp.json"));
    EXPECT_TRUE(written["mcpServers"].contains("agent"));
    // Running again after the agent's edit adds the entry to the agent's version.
    register_in_home(home.path());
    written = nlohmann::json::parse(home.read(".claude/mcp.json"));
    EXPECT_TRUE(written["mcpServers"].contains("agent"));
    EXPECT_TRUE(written["mcpServers"].contains("other"));
    EXPECT_TRUE(written["mcpServers"].contains("quarn"));
    // The large history array must survive both rewrites intact.
    EXPECT_EQ(written["history"], original["history"]);
}

}  // namespace
}  // namespace quarn::mcp
