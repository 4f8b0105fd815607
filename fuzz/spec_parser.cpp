/*
 * Parses each input as a Markdown spec named fuzz.quarn.md; only quarn::Error may refuse it.
 */
#include "common/error.hpp"
#include "fuzz_common.hpp"
#include "spec/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One parser serves every input.
    static const quarn::spec::MarkdownParser parser;
    try {
        (void)parser.parse_string(QUARN_FUZZ_TEXT(data, size), "fuzz.quarn.md");
    } catch (const quarn::Error&) {
    }
    return 0;
}
