// A response body as each provider's decoder receives it.
#include "common/error.hpp"
#include "fuzz_common.hpp"
#include "llm/provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = QUARN_FUZZ_TEXT(data, size);
    try {
        (void)quarn::llm::decode_anthropic_response(body);
        (void)quarn::llm::decode_openai_response(body);
    } catch (const quarn::Error&) {
    }
    return 0;
}
