/*
 * Parses each input as Jest JSON results, mapping test names through the shared expected-name
 * table; a quarn::Error counts as refusal.
 */
#include "run/formats/jest_json.hpp"
#include "common/error.hpp"
#include "fuzz_common.hpp"
#include "result_parsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)quarn::run::parse_jest_json(QUARN_FUZZ_TEXT(data, size), quarn::fuzz::expected_names());
    } catch (const quarn::Error&) {
    }
    return 0;
}
