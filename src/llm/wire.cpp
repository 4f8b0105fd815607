#include "llm/wire.hpp"

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace quarn::llm {

namespace {

// An error body is shown to the user as it came, except for the key: a
// service that echoes the credential it refused must not put it on screen.
std::string without_secrets(std::string text, const HttpPost& post) {
    constexpr std::string_view kBearer = "Bearer ";
    for (const HttpHeader& header : post.headers) {
        if (!header.secret) continue;
        std::string_view key = header.value;
        if (key.starts_with(kBearer)) key.remove_prefix(kBearer.size());
        if (!key.empty()) text = common::replace_all(text, key, "[redacted]");
    }
    return text;
}

}  // namespace

std::size_t estimated_body_size(const CompletionRequest& request) {
    std::size_t size = 256 + request.system.size();
    for (const ChatMessage& message : request.messages) {
        for (const ContentBlock& block : message.content) {
            if (const TextBlock* text = block.as_text()) size += text->text.size() + 32;
            else if (const ToolResultBlock* result = block.as_tool_result()) size += result->content.size() + 96;
            else size += 256;
        }
    }
    for (const ToolDefinition& tool : request.tools) size += tool.description.size() + 512;
    return size + size / 8;  // escapes
}

Result<std::string, LlmError> send_for_body(const HttpPost& post) {
    auto result = http_post(post);
    if (!result) return LlmError::Http(std::move(result).error());
    HttpResponse& response = result.value();
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    std::string text = without_secrets(common::decode_utf8_lossy(response.body), post);
    if (response.status == 401 || response.status == 403) return LlmError::Auth(std::move(text));
    return LlmError::Api(static_cast<std::uint16_t>(response.status), std::move(text));
}

}  // namespace quarn::llm
