/*
 * Feeds each fuzz input to the config parser as text; only a quarn::Error may refuse it.
 */
#include "common/error.hpp"
#include "config/config.hpp"
#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)quarn::config::Config::parse(QUARN_FUZZ_TEXT(data, size));
    } catch (const quarn::Error&) {
    }
    return 0;
}
