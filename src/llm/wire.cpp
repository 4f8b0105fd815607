#include "llm/wire.hpp"

#include "common/json.hpp"
#include "common/utf8.hpp"

namespace quarn::llm {

std::string dump_compact(const Json& value) { return common::dump_json(value); }

Json temperature_json(float temperature) { return Json(static_cast<double>(temperature)); }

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
