/*
 * Parses each input as quarn JSON results; a quarn::Error is the accepted refusal.
 */
#include "run/formats/quarn_json.hpp"
#include "common/error.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)quarn::run::parse_quarn_json(QUARN_FUZZ_TEXT(data, size));
    } catch (const quarn::Error&) {
    }
    return 0;
}
