#include "mcp/install.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"
#include "mcp/message.hpp"

namespace quarn::mcp {

namespace fs = std::filesystem;
using Json = common::Json;

void register_in_home(const fs::path& home) {
    const fs::path directory = home / ".claude";
    std::error_code ec;
    fs::create_directories(directory.empty() ? fs::path(".") : directory, ec);
    if (ec) throw Error(os_error_text(ec.value()));
    const fs::path file = directory / "mcp.json";
    const std::string shown = common::path_text(file);

    Json document = Json::object();
    if ((void)fs::symlink_status(file, ec), !ec) {
        // Only a regular file: a FIFO or a link to a device would block or never end.
        const std::string content = common::read_regular_file(file);
        if (!common::is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
        std::string_view text = content;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        std::optional<Json> parsed = parse_json_text(text);
        // The file belongs to the agent: nothing of it may be lost, so a
        // document this program cannot add its entry to is left as it is.
        if (!parsed) {
            throw Error(shown + " is not valid JSON; it was left unchanged, fix or remove it and run again");
        }
        document = std::move(*parsed);
        if (!document.is_object()) {
            throw Error(shown + " does not hold a JSON object; it was left unchanged, fix or remove it and run again");
        }
    }
    if (!document.contains("mcpServers")) document["mcpServers"] = Json::object();
    Json& servers = document["mcpServers"];
    if (!servers.is_object()) {
        throw Error(shown + ": \"mcpServers\" is not an object; the file was left unchanged, fix it and run again");
    }
    servers["quarn"] = Json{{"args", Json::array({"mcp", "serve"})}, {"command", "quarn"}, {"transport", "stdio"}};
    common::write_file_atomic(file, common::dump_json(document, common::JsonLayout::Pretty));
}

void register_with_agents() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !common::is_valid_utf8(home)) throw Error("HOME environment variable not set");
    register_in_home(home);
}

}  // namespace quarn::mcp
