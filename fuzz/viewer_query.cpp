// The viewer's search query against the index of a small spec.
#include "common/error.hpp"
#include "fuzz_common.hpp"
#include "spec/parser.hpp"
#include "support/viewer_oracles.hpp"
#include "viewer/search.hpp"

namespace {

// Builds the index once per process from one fixed spec: two sections with several keywords, an
// OTHERWISE fallback and non-ASCII words.
const quarn::viewer::SearchIndex& index() {
    static const quarn::viewer::SearchIndex built = [] {
        const quarn::spec::MarkdownParser parser;
        std::vector<quarn::spec::Spec> specs;
        auto parsed =
            parser.parse_string("# Shop\n\n## Cart\n\n- **MUST** add items\n- **MUST** compute the total\n"
                                "  - **OTHERWISE** show an estimate\n- **SHOULD** remember the cart\n\n## Checkout\n\n"
                                "- **MUST NOT** charge twice\n- **MAY** suggest items, ünïcödé and 日本語\n",
                                "shop.quarn.md");
        // A failed parse leaves the list empty, so the index is then built from no specs.
        if (parsed) specs.push_back(std::move(*parsed));
        return quarn::viewer::search_index_build(specs);
    }();
    return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query = QUARN_FUZZ_TEXT(data, size);
    // Each input runs as a query through both search entry points, capped at 20 results, and
    // through highlighting with its own tokens.
    try {
        (void)quarn::viewer::search_query(index(), query, 20);
        (void)quarn::viewer::search_query_text(index(), query, 20);
        (void)quarn::viewer::highlight_matches(query, quarn::viewer::tokenize(query));
    } catch (const quarn::Error&) {
    }
    return 0;
}
