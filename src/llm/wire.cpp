#include "llm/wire.hpp"

#include "common/utf8.hpp"

namespace quarn::llm {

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
    std::string text = common::decode_utf8_lossy(response.body);
    if (response.status == 401 || response.status == 403) return LlmError::Auth(std::move(text));
    return LlmError::Api(static_cast<std::uint16_t>(response.status), std::move(text));
}

}  // namespace quarn::llm
