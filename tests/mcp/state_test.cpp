/*
 * Checks how McpServer::from_config places spec roots. Relative roots are joined onto the
 * directory of the configuration file, and absolute ones stay as given. Runners and roots then
 * pass through to the tool and resource contexts.
 */
#include "mcp/state.hpp"

#include <gtest/gtest.h>

namespace quarn::mcp {
namespace {

namespace fs = std::filesystem;

TEST(McpServerState, RootsFollowTheConfigurationPath) {
    config::Config config;
    config.specs.roots = {"quarn/", "/srv/specs"};
    // A bare file name has no parent directory, so the project root is empty and "quarn/" stays
    // relative.
    const McpServer bare = McpServer::from_config(config::LoadedConfig("quarn.toml", config));
    EXPECT_EQ(bare.project_root, fs::path());
    EXPECT_EQ(bare.spec_roots, (std::vector<fs::path>{"quarn/", "/srv/specs"}));
    EXPECT_TRUE(bare.runners.empty());

    config.runner["python"] = config::RunnerConfig{};
    const McpServer found = McpServer::from_config(config::LoadedConfig("/home/u/p/quarn.toml", config));
    EXPECT_EQ(found.project_root, fs::path("/home/u/p"));
    EXPECT_EQ(found.spec_roots, (std::vector<fs::path>{"/home/u/p/quarn/", "/srv/specs"}));
    const ToolContext tools = found.tool_context();
    EXPECT_EQ(tools.runners.size(), 1u);
    EXPECT_EQ(found.resource_context().spec_roots, found.spec_roots);
}

}  // namespace
}  // namespace quarn::mcp
