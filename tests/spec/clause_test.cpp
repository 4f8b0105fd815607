/*
 * Tests how a parsed spec's clauses behave as values: a clause copied out of its spec keeps every
 * field after the spec is gone, the test-support setters each change one field and leave the rest,
 * and has_id and append_id handle identifiers both as built and as cut to 120 bytes. The helpers
 * parse fixture text with one shared parser, and every test copies or references clauses from
 * those results.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "spec/parser.hpp"
#include "support/clause_edit.hpp"

namespace quarn::spec {
namespace {

using quarn::test_support::add_fallback;
using quarn::test_support::set_condition;
using quarn::test_support::set_id;
using quarn::test_support::set_source_location;
using quarn::test_support::set_temporal;
using quarn::test_support::set_text;

const MarkdownParser kParser;

constexpr std::string_view kText = "# Payments\n\n## Charge\n\n"
                                   "- **GIVEN** a card on file\n"
                                   "  - **MUST BY 1500ms** charge the card\n"
                                   "    - **OTHERWISE** queue the charge\n\n"
                                   "```\nassert(charged);\n```\n";

// The first clause of `kText`, copied out of its spec, which is gone by the
// time the copy is read.
Clause parsed_clause() {
    auto spec = kParser.parse_string(kText, "specs/pay.quarn.md");
    EXPECT_TRUE(spec.has_value());
    // The clause is returned by value, so the copy must own its strings once `spec` is destroyed
    // at return.
    return spec->sections.at(0).clauses.at(0);
}

TEST(Clause, CopiesOutliveTheirSpec) {
    const Clause c = parsed_clause();
    // The GIVEN item adds no part to the identifier: it is the title slug, the section slug, then
    // the keyword and text joined as one slug.
    EXPECT_EQ(c.id(), "payments::charge::must_by_charge_the_card");
    EXPECT_EQ(c.text(), "charge the card");
    EXPECT_EQ(c.condition(), std::optional<std::string_view>("a card on file"));
    // 1500ms is expected as {1, 500'000'000}: 1 second plus 500,000,000 nanoseconds.
    EXPECT_EQ(c.temporal(), Temporal::deadline_of({1, 500'000'000}));
    EXPECT_EQ(c.source_location(), (SourceLocation{"specs/pay.quarn.md", 6}));
    ASSERT_EQ(c.otherwise().size(), 1u);
    EXPECT_EQ(c.otherwise()[0].id(), "payments::charge::otherwise_queue_the_charge");
    // The fallback takes the condition of the GIVEN above its parent.
    EXPECT_EQ(c.otherwise()[0].condition(), c.condition());
    // The fenced block's body becomes a hint, and its closing newline is kept.
    EXPECT_EQ(c.hints(), std::vector<std::string>{"assert(charged);\n"});
}

TEST(Clause, SettersChangeOneFieldAndKeepTheRest) {
    const Clause parsed = parsed_clause();

    Clause retexted = parsed;
    set_text(retexted, "refund the card");
    EXPECT_EQ(retexted.text(), "refund the card");
    // The identifier was made from the old text and stays what it was.
    EXPECT_EQ(retexted.id(), parsed.id());
    EXPECT_EQ(retexted.temporal(), parsed.temporal());
    EXPECT_EQ(retexted.condition(), parsed.condition());
    EXPECT_EQ(retexted.source_location(), parsed.source_location());
    EXPECT_EQ(retexted.otherwise(), parsed.otherwise());
    // Equality also compares the text, so changing only the text makes the copies unequal even
    // though the identifier stayed the same.
    EXPECT_NE(retexted, parsed);

    Clause moved = parsed;
    set_source_location(moved, {"other.quarn.md", 3});
    set_condition(moved, std::nullopt);
    set_temporal(moved, Temporal::invariant());
    EXPECT_EQ(moved.id(), parsed.id());
    EXPECT_EQ(moved.text(), parsed.text());
    EXPECT_EQ(moved.source_location(), (SourceLocation{"other.quarn.md", 3}));
    EXPECT_EQ(moved.condition(), std::nullopt);
    EXPECT_EQ(moved.temporal(), Temporal::invariant());
    // The original is untouched by changes to its copies.
    EXPECT_EQ(parsed, parsed_clause());

    // A clause built by hand equals the parsed one field for field.
    Clause built;
    set_id(built, parsed.id());
    set_text(built, "charge the card");
    set_condition(built, "a card on file");
    set_temporal(built, Temporal::deadline_of({1, 500'000'000}));
    set_source_location(built, {"specs/pay.quarn.md", 6});
    // These fields have no setter and are assigned directly; MUST BY pairs with
    // Severity::Required.
    built.keyword = Keyword::MustBy;
    built.severity = Severity::Required;
    // The hash is copied rather than recomputed, so equality here does not depend on how it is
    // derived.
    built.content_hash = parsed.content_hash;
    built.add_hint("assert(charged);\n");
    add_fallback(built, parsed.otherwise()[0]);
    // Passing needs every field equal, including the hint and the fallback.
    EXPECT_EQ(built, parsed);
}

// Headings long enough that the 120-byte cut of an identifier falls inside
// the section prefix, which then does not begin the identifier whole.
spec::Spec long_heading_spec() {
    // With 70-byte headings, each slug is cut to 60 bytes. 60 + 2 + 60 = 122 bytes exceeds 120
    // before the clause part is added.
    const std::string long_title(70, 'a');
    auto parsed = kParser.parse_string("# " + long_title + "\n\n## " + long_title +
                                           "\n\n- **MUST** hold\n  - **OTHERWISE** fall back\n",
                                       "long.quarn.md");
    // ASSERT macros only work in functions returning void, so a failed parse throws instead.
    if (!parsed.has_value()) throw std::runtime_error("the long-heading fixture does not parse");
    return std::move(*parsed);
}

TEST(Clause, HasIdMatchesTheWholeIdentifierOnly) {
    const Clause c = parsed_clause();
    const spec::Spec long_spec = long_heading_spec();
    // `cut` points into `long_spec`, which lives until the end of the test.
    const Clause& cut = long_spec.sections.at(0).clauses.at(0);
    // 60 + "::" + 58 = 120 bytes: the cut falls inside the section slug and drops the clause part
    // entirely.
    const std::string cut_id = std::string(60, 'a') + "::" + std::string(58, 'a');
    EXPECT_EQ(cut.id(), cut_id);
    Clause stored = c;
    set_id(stored, "x::y::must_z");
    const struct {
        const Clause* clause;
        std::string id;
        bool expected;
    } cases[] = {
        {&c, "payments::charge::must_by_charge_the_card", true},
        {&c, "payments::charge::must_by_charge_the_car", false},
        {&c, "payments::charge::must_by_charge_the_card_", false},
        {&c, "payments::charge::", false},
        {&c, "", false},
        {&c.otherwise()[0], "payments::charge::otherwise_queue_the_charge", true},
        {&c.otherwise()[0], "payments::charge::must_by_charge_the_card", false},
        {&stored, "x::y::must_z", true},
        {&cut, cut_id, true},
        {&cut, std::string(60, 'a') + "::" + std::string(60, 'a') + "::must_hold", false},
        {&cut.otherwise()[0], std::string(60, 'a') + "::" + std::string(60, 'a') + "::otherwise_fall_back", true},
        {&stored, "x::y::must", false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.clause->has_id(k.id), k.expected) << k.id;
        // has_id must agree with a plain comparison against id() in every case.
        EXPECT_EQ(k.clause->id() == k.id, k.expected) << k.id;
    }
}

// append_id writes the identifier after what the buffer holds, in each form
// it is kept in; the 120-byte cut counts the identifier's bytes only.
TEST(Clause, AppendIdAddsTheIdentifierAfterTheBuffer) {
    const Clause c = parsed_clause();
    const spec::Spec long_spec = long_heading_spec();
    const Clause& cut = long_spec.sections.at(0).clauses.at(0);
    Clause stored = c;
    set_id(stored, "x::y::must_z");
    const std::pair<const Clause*, std::string> cases[] = {
        {&c, "payments::charge::must_by_charge_the_card"},
        {&c.otherwise()[0], "payments::charge::otherwise_queue_the_charge"},
        {&stored, "x::y::must_z"},
        {&cut, std::string(60, 'a') + "::" + std::string(58, 'a')},
        {&cut.otherwise()[0], std::string(60, 'a') + "::" + std::string(60, 'a') + "::otherwise_fall_back"},
    };
    // The 152-byte prefix is longer than the cut and ends in "::". If the cut or the trimming of
    // separators counted the buffer's bytes, the expected text would change.
    const std::string before = std::string(150, 'b') + "::";
    for (const auto& [clause, id] : cases) {
        std::string out = before;
        clause->append_id(out);
        EXPECT_EQ(out, before + id);
        // Appending leaves the clause's own identifier unchanged.
        EXPECT_EQ(clause->id(), id);
    }
}

}  // namespace
}  // namespace quarn::spec
