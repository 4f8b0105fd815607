/*
 * Checks the JSON document the viewer serves for parsed specs: its exact bytes, its tree of
 * sections and clauses, its statistics, and the proofs each clause gets from a proof index or else
 * from a fallback. The bytes must be the same when one call writes the document, when several
 * workers write it with a fallback made for each worker, and when a builder is fed specs by
 * position out of order. A last test measures the filter in front of the index for missed
 * identifiers and for foreign ones it lets through.
 */
#include "viewer/specs_document.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "support/viewer_oracles.hpp"
#include "viewer_fixture.hpp"

namespace quarn::viewer {
namespace {

using nlohmann::json;
using testing::parse_specs;

// One spec that uses every feature the document shows: metadata lines, a GIVEN condition, three
// OTHERWISE children, deadlines in milliseconds and in minutes, and a pending clause two levels
// down with a code block.
constexpr std::string_view kPay = R"(# Pay

context: Card payments.
source: pay.py, card.py
schema: card.json
requires: [Users](users.quarn.md#login)

## Charge

Money moves here.

- **MUST** charge once
  - **OTHERWISE** refund
  - **OTHERWISE** alert
  - **OTHERWISE** log
- **MUST BY 1500ms** answer
- **MUST BY 2m** settle
- **GIVEN** a saved card
  - **MUST ALWAYS** mask it

### Deep

#### Deeper

- **PENDING SHOULD** retry

```
retry()
```
)";

// With no specs, by_keyword is still written as an empty object, and the whole text is compared,
// so key order and compact spacing are fixed too.
TEST(SpecsDocument, EmptyProjectHasZeroCountsAndAnEmptyKeywordMap) {
    const ProofIndex none;
    EXPECT_EQ(specs_document_json({}, {none, {}}),
              R"({"specs":[],"stats":{"by_keyword":{},"clauses_with_proofs":0,"total_clauses":0,)"
              R"("total_proofs":0,"total_sections":0,"total_specs":0}})");
}

TEST(SpecsDocument, TreeStatisticsAndProofsWithKeysInByteOrder) {
    const auto specs = parse_specs({kPay, "# Bare\n"});
    ProofIndex index;
    const std::string charge_id(specs[0].sections[0].clauses[0].id());
    index[charge_id] = {"pay/charge_test.py", {{"test", "first line", "code", "python"}}};
    // This entry belongs to no clause, yet its two tests count: total_proofs is 3 = 1 + 2 from the
    // index, so the fallback's test is not part of it.
    index["nobody::has::this"] = {"x_test.go", {{"test", "", "", "go"}, {"test", "", "", "go"}}};
    const std::string refund_id(specs[0].sections[0].clauses[0].otherwise()[0].id());
    // Returning nullopt for every other clause leaves them without fallback proofs.
    const ProofFallback fallback = [&](const spec::Clause& c, const std::string& id) -> std::optional<ClauseProofs> {
        EXPECT_EQ(id, c.id());
        if (id != refund_id) return std::nullopt;
        return ClauseProofs{"src/pay_test.rs", {{"test_refund", "", "fn x() {}", "rust"}}};
    };
    const std::string text = specs_document_json(specs, {index, fallback});
    const json doc = json::parse(text);
    // nlohmann's json sorts keys by bytes: the text must already be in that order.
    EXPECT_EQ(doc.dump(), text);

    // There are 8 clauses, because GIVEN adds none of its own, and 3 sections (Charge, Deep,
    // Deeper), because Bare has none. clauses_with_proofs is 2: charge once through the index and
    // refund through the fallback.
    EXPECT_EQ(doc["stats"],
              (json{{"by_keyword", {{"Must", 1}, {"MustAlways", 1}, {"MustBy", 2}, {"Otherwise", 3}, {"Should", 1}}},
                    {"clauses_with_proofs", 2},
                    {"total_clauses", 8},
                    {"total_proofs", 3},
                    {"total_sections", 3},
                    {"total_specs", 2}}));
    const json& pay = doc["specs"][0];
    EXPECT_EQ(pay["metadata"],
              (json{{"context", "Card payments."},
                    {"requires", {{{"anchor", "login"}, {"label", "Users"}, {"path", "users.quarn.md"}}}},
                    {"schemas", {"card.json"}},
                    {"sources", {"pay.py", "card.py"}}}));
    EXPECT_EQ(pay["source_path"], "spec0.quarn.md");
    const json& charge = pay["sections"][0];
    EXPECT_EQ(charge["depth"], 2);
    EXPECT_EQ(charge["prose"], "Money moves here.");
    const json& once = charge["clauses"][0];
    EXPECT_EQ(once["keyword"], "Must");
    EXPECT_EQ(once["severity"], "Required");
    EXPECT_EQ(once["condition"], nullptr);
    EXPECT_EQ(once["temporal"], nullptr);
    EXPECT_EQ(once["proofs"],
              (json{{"file", "pay/charge_test.py"},
                    {"tests",
                     {{{"code", "code"}, {"language", "python"}, {"name", "test"}, {"summary", "first line"}}}}}));
    // A fallback looks up its own identifier; one without any proofs still
    // has the proofs object.
    EXPECT_EQ(once["otherwise"][0]["proofs"]["file"], "src/pay_test.rs");
    EXPECT_EQ(once["otherwise"][1]["proofs"], (json{{"file", nullptr}, {"tests", json::array()}}));
    // Durations are written in seconds: 1500ms becomes 1.5s and 2m becomes 120s.
    EXPECT_EQ(charge["clauses"][1]["temporal"], (json{{"duration", "1.5s"}, {"kind", "deadline"}}));
    EXPECT_EQ(charge["clauses"][2]["temporal"], (json{{"duration", "120s"}, {"kind", "deadline"}}));
    // The GIVEN line becomes the condition of its MUST ALWAYS child, the fourth clause, which is
    // an invariant with no duration.
    EXPECT_EQ(charge["clauses"][3]["condition"], "a saved card");
    EXPECT_EQ(charge["clauses"][3]["temporal"], (json{{"kind", "invariant"}}));
    const json& deeper = charge["subsections"][0]["subsections"][0];
    EXPECT_EQ(deeper["depth"], 4);
    // PENDING sets a flag and leaves the keyword as Should, and the code block is kept as a hint
    // together with its newline.
    EXPECT_EQ(deeper["clauses"][0]["pending"], true);
    EXPECT_EQ(deeper["clauses"][0]["hints"], (json{"retry()\n"}));
    // Bare still has every metadata key, with a null context and empty arrays.
    EXPECT_EQ(doc["specs"][1], (json{{"metadata",
                                      {{"context", nullptr},
                                       {"requires", json::array()},
                                       {"schemas", json::array()},
                                       {"sources", json::array()}}},
                                     {"name", "Bare"},
                                     {"sections", json::array()},
                                     {"source_path", "spec1.quarn.md"}}));
}

// Written by several threads, each with a fallback of its own, the document
// has the same bytes as written by one; specs without clauses and runs that
// hold a single spec included.
TEST(SpecsDocument, SameBytesWrittenByAnyNumberOfWorkers) {
    std::vector<std::string> texts;
    for (int i = 0; i < 9; ++i) {
        // Texts 3 and 7 have no sections. The others are kPay retitled Pay i, so that their ids
        // differ.
        texts.push_back(i % 4 == 3 ? "# Empty " + std::to_string(i) + "\n" : std::string(kPay));
        if (i % 4 != 3) texts.back().replace(2, 3, "Pay " + std::to_string(i));
    }
    // Quotes, backslashes, a tab, a two-byte UTF-8 letter and angle brackets check that escaping
    // is the same for every worker count.
    texts.push_back("# Esc \"q\" \\ \xC3\xA4\n\n## S <b>\n\nProse with \\ and \"quotes\"\ttab.\n\n"
                    "- **MUST** keep \"a\" \\ b `x`\n  - **OTHERWISE** say \"no\"\n");
    const auto specs = parse_specs(std::vector<std::string_view>(texts.begin(), texts.end()));
    ASSERT_EQ(specs.size(), 10u);
    ProofIndex index;
    index[specs[0].sections[0].clauses[0].id()] = {"pay/charge_test.py", {{"test", "first line", "code", "python"}}};
    // A fallback that only its own thread may call: it counts its calls.
    auto make_fallback = []() -> ProofFallback {
        // The copies of one fallback share this counter, and the owner is the thread that called
        // the factory.
        auto calls = std::make_shared<std::size_t>(0);
        const std::thread::id owner = std::this_thread::get_id();
        return [calls, owner](const spec::Clause& c, const std::string&) -> std::optional<ClauseProofs> {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            ++*calls;
            if (c.keyword != spec::Keyword::Otherwise) return std::nullopt;
            return ClauseProofs{"src/pay_test.rs", {{"test_" + c.id(), "", "fn x() {}", "rust"}}};
        };
    };
    const std::string one = specs_document_json(specs, {index, make_fallback()});
    EXPECT_NE(one.find("src/pay_test.rs"), std::string::npos);
    // Compact, every object's keys in byte order: the document is the
    // generic JSON writer's text of its own value.
    EXPECT_EQ(json::parse(one).dump(), one);
    for (const std::size_t workers : {1u, 2u, 3u, 8u, 40u}) {
        EXPECT_EQ(specs_document_json(specs, index, make_fallback, workers), one) << workers;
    }
    // With no specs, running with workers gives the same text as the one-thread call.
    EXPECT_EQ(specs_document_json({}, index, make_fallback, 4), specs_document_json({}, {index, {}}));
}

// Specs handed to the builder as they come, last first and by several
// threads at once, give the bytes of the document written in order.
TEST(SpecsDocument, BuilderTakingSpecsInAnyOrderWritesTheSameBytes) {
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) {
        texts.push_back(i % 5 == 4 ? "# Empty " + std::to_string(i) + "\n" : std::string(kPay));
        if (i % 5 != 4) texts.back().replace(2, 3, "Pay " + std::to_string(i));
    }
    const auto specs = parse_specs(std::vector<std::string_view>(texts.begin(), texts.end()));
    ProofIndex index;
    index[specs[1].sections[0].clauses[0].id()] = {"pay/charge_test.py", {{"test", "first line", "code", "python"}}};
    const std::string expected = specs_document_json(specs, {index, {}});
    for (const std::size_t threads : {1u, 3u, 5u}) {
        SpecsDocumentBuilder builder;
        {
            // The jthreads join as the pool leaves this block, so every add has returned before
            // finish.
            std::vector<std::jthread> pool;
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back([&, t] {
                    for (std::size_t i = t; i < specs.size(); i += threads) {
                        // Thread t takes positions t, t+threads, and so on, reversed. With 3
                        // threads, thread 0 adds specs 11, 8, 5 and 2.
                        const std::size_t k = specs.size() - 1 - i;
                        builder.add(k, specs[k], {index, {}});
                    }
                });
            }
        }
        EXPECT_EQ(builder.finish(index), expected) << threads;
    }
    // Spec 0 is never added, so finish throws instead of writing around the gap.
    SpecsDocumentBuilder gap;
    gap.add(1, specs[1], {index, {}});
    EXPECT_THROW((void)gap.finish(index), Error);
}

// The filter in front of the index never turns away an identifier the index
// holds, whatever its size; of identifiers it does not hold, it lets few by.
TEST(ProofIndexFilter, NoIdentifierOfTheIndexIsMissed) {
    for (const std::size_t size : {0u, 1u, 3u, 64u, 1000u, 5000u}) {
        ProofIndex index;
        for (std::size_t k = 0; k < size; ++k)
            index["spec_" + std::to_string(k % 7) + "::part::must_" + std::to_string(k)];
        const ProofIndexFilter filter(index);
        std::size_t missed = 0;
        for (const auto& entry : index) missed += filter.may_hold(entry.first) ? 0 : 1;
        EXPECT_EQ(missed, 0u) << size;
        std::size_t let_by = 0;
        // These ten thousand identifiers use a prefix the index never has. Fewer than 200 may
        // pass, which is below 2%.
        for (std::size_t k = 0; k < 10000; ++k) let_by += filter.may_hold("other::must_" + std::to_string(k)) ? 1 : 0;
        EXPECT_LT(let_by, 200u) << size;
    }
}

}  // namespace
}  // namespace quarn::viewer
