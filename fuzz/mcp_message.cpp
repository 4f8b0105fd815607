// One line of JSON-RPC as the MCP server receives it, handled against an
// empty project in a scratch directory: no runner, no specs.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"
#include "fuzz_common.hpp"
#include "mcp/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path root = [] {
        const char* dir = std::getenv("TMPDIR");
        std::filesystem::path p = std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") /
                                  ("quarn-fuzz-mcp-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p / "specs");
        return p;
    }();
    static const quarn::mcp::ToolContext tools{root, {root / "specs"}, {}};
    static const quarn::mcp::ResourceContext resources{root, {root / "specs"}};
    try {
        (void)quarn::mcp::handle_message(QUARN_FUZZ_TEXT(data, size), tools, resources);
    } catch (const quarn::Error&) {
    }
    return 0;
}
