// `quarn mcp install` as a user runs it, in a throw-away home directory.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The whole standard error of a successful install. Tests compare streams as exact strings, so any
// extra text on either stream fails them.
constexpr const char* kConfirmation = "Registered quarn with MCP-compatible coding agents.\n";

TEST(McpInstall, RegistersOutsideAnyProjectAndConfirms) {
    TempDir home;
    const RunResult r = home.run({"mcp", "install"}, {{}, {{"HOME", home.path().string()}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kConfirmation);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(home.read(".claude/mcp.json"), HasSubstr("\"command\": \"quarn\""));
}

TEST(McpInstall, FailuresPrintNoConfirmationAndKeepTheFile) {
    TempDir home;
    // HOME is passed as std::nullopt, and the expected message is the one for an unset variable.
    // The install must then create no .claude directory at all.
    RunResult r = home.run({"mcp", "install"}, {{}, {{"HOME", std::nullopt}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: HOME environment variable not set\n");
    EXPECT_FALSE(home.exists(".claude"));

    // There are three files the install cannot merge into: text that is not JSON, a top-level
    // array, and an mcpServers value that is not an object. Each must fail with the file's path in
    // the error, print no confirmation, and leave the file byte for byte as written.
    for (const std::string content : {"{ broken", "[]", R"({"mcpServers": "none"})"}) {
        home.write(".claude/mcp.json", content);
        r = home.run({"mcp", "install"}, {{}, {{"HOME", home.path().string()}}});
        EXPECT_EQ(r.status, 1) << content;
        EXPECT_THAT(r.err, HasSubstr((home.path() / ".claude/mcp.json").string())) << content;
        EXPECT_THAT(r.err, Not(HasSubstr("Registered"))) << content;
        EXPECT_EQ(home.read(".claude/mcp.json"), content);
    }
}

}  // namespace
}  // namespace quarn::e2e
