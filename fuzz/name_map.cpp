// Both directions of the test-name mapping: a clause identifier to the name
// its test must carry, and a reported test name back to a clause.
#include "run/name_map.hpp"
#include "common/error.hpp"
#include "fuzz_common.hpp"
#include "result_parsers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = QUARN_FUZZ_TEXT(data, size);
    try {
        const std::string name = quarn::run::expected_test_name(text);
        quarn::run::ExpectedNameMap map = quarn::fuzz::expected_names();
        map.insert_or_assign(name, std::string(text));
        (void)quarn::run::resolve_clause_id(name, map);
        (void)quarn::run::resolve_clause_id(text, map);
    } catch (const quarn::Error&) {
    }
    return 0;
}
