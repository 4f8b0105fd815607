#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/shared_text.hpp"
#include "run/name_map.hpp"

namespace quarn::run {
namespace {

TEST(ExpectedTestName, ReplacesEverySeparator) {
    EXPECT_EQ(expected_test_name("auth::login::must_reject"), "test_auth__login__must_reject");
    EXPECT_EQ(expected_test_name(""), "test_");
}

TEST(ResolveClauseId, MapLookupsThenFallback) {
    const ExpectedNameMap map{{"test_auth__login__must_reject", "auth::login::must_reject"}};
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"test_auth__login__must_reject", "auth::login::must_reject"},
        {"tests::test_auth__login__must_reject", "auth::login::must_reject"},
        {"tests/test_x.py/test_auth__login__must_reject", "auth::login::must_reject"},
        {"test_other__thing", "other::thing"},
        {"TestFoo__Bar", "Foo::Bar"},
        {"a::", "a::"},
        {"x___y", "x::_y"},
        // Single colons are no separator; the last "::" counts, even in ":::".
        {"a:b::test_auth__login__must_reject", "auth::login::must_reject"},
        {"x:::test_auth__login__must_reject", "auth::login::must_reject"},
        {"mod:test_auth__login__must_reject", "mod:test_auth::login::must_reject"},
        {"a::b:c/d", "a::b:c/d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_clause_id(c.name, map), c.expected) << c.name;
    }
}

TEST(ResolveClauseId, EmptyMapGoesStraightToFallback) {
    const ExpectedNameMap empty;
    EXPECT_EQ(resolve_clause_id("test_x__y", empty), "x::y");
    EXPECT_EQ(resolve_clause_id("Testx", empty), "x");
    EXPECT_EQ(resolve_clause_id("tests::test_x", empty), "tests::test_x");
    EXPECT_EQ(resolve_clause_id("", empty), "");
}

TEST(ResolveClauseId, GoNamesAndParametrisedCases) {
    const ExpectedNameMap map{{"test_cart__items__must_x", "cart::items::must_x"}, {"test_p[1]", "exact::param"}};
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"Test_cart__items__must_x", "cart::items::must_x"},
        {"cart/Test_cart__items__must_x", "cart::items::must_x"},
        {"Test_cart__items__must_x[2]", "cart::items::must_x"},
        {"test_cart__items__must_x[a::b/c]", "cart::items::must_x"},
        {"tests/x_test.py::test_cart__items__must_x[2-3]", "cart::items::must_x"},
        // A key that holds the suffix itself wins over the bare name.
        {"test_p[1]", "exact::param"},
        {"test_p[2]", "p"},
        {"TestOther__y", "Other::y"},
        {"test_u__v[1]", "u::v"},
        {"[1]", "[1]"},
        {"test_w]", "w]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_clause_id(c.name, map), c.expected) << c.name;
    }
    // The generated layout's map names section files only: the fallback.
    EXPECT_EQ(resolve_clause_id("test_u__v[1]", {}), "u::v");
    EXPECT_EQ(resolve_clause_id("Test_shop__cart__must_x", {{"test_shop__cart", "shop::cart"}}), "shop::cart::must_x");
}

// A map built from every clause, as a run builds it: each reported form
// reaches its clause, and a name that only starts like a clause's test name
// does not.
TEST(ResolveClauseId, EveryFormOfAClauseTestNameReachesItsClause) {
    ExpectedNameMap map;
    for (const char* id : {"shop::cart::must_take_payment", "a::b::must_x", "a::b::must_x_y", "a::b::must",
                           "lat::ency::must_report_in_\xC2\xB5s", "lig::must_\xEF\xAC\x81le"}) {
        map.insert_or_assign(expected_test_name(id), id);
    }
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        // Decoration: module and file paths, cargo's should_panic, pytest's parameters.
        {"tests::test_a__b__must_x", "a::b::must_x"},
        {"test_a__b__must_x - should panic", "a::b::must_x"},
        {"tests::test_a__b__must_x - should panic", "a::b::must_x"},
        {"gen/a/b_test.py::test_a__b__must_x_y[3-4]", "a::b::must_x_y"},
        // go: "Test_" and the capitalised form, alone, in a package path and with a subtest.
        {"Test_shop__cart__must_take_payment", "shop::cart::must_take_payment"},
        {"TestShop__cart__must_take_payment", "shop::cart::must_take_payment"},
        {"example.com/shop/TestShop__cart__must_take_payment", "shop::cart::must_take_payment"},
        {"TestA__b__must_x/with_zero", "a::b::must_x"},
        // A case of a clause's test that is itself a subtest: the innermost test it lies in.
        {"TestCart/test_a__b__must_x/with_zero", "a::b::must_x"},
        {"TestCart/TestA__b__must_x_y/case/sub", "a::b::must_x_y"},
        {"test_a__b__must_x/test_a__b__must_x_y/case", "a::b::must_x_y"},
        // go's "#01" on a subtest named like an earlier one of its parent.
        {"TestCart/test_a__b__must_x#01", "a::b::must_x"},
        {"TestCart/test_a__b__must_x_y#02#01", "a::b::must_x_y"},
        {"TestCart/test_a__b__must_x#01/case", "a::b::must_x"},
        {"TestCart/TestA__b__must_x_y#10/case#01", "a::b::must_x_y"},
        {"TestCart/test_a__b__must_x#1", "Cart/test_a::b::must_x#1"},
        {"TestCart/test_a__b__must_x#0a", "Cart/test_a::b::must_x#0a"},
        {"TestCart/group/case", "Cart/group/case"},
        {"test_a__b__must_x::case_1_zero", "a::b::must_x"},
        {"tests::test_a__b__must_x_y::case_2::inner", "a::b::must_x_y"},
        {"group::case_1", "group::case_1"},
        // A clause's test name followed by a space, "[", "/", " > " or " - ": the longest wins.
        {"test_a__b__must_x with 3", "a::b::must_x"},
        {"test_a__b__must_x_y with 3", "a::b::must_x_y"},
        {"test_a__b__must_x_y > rejects zero", "a::b::must_x_y"},
        {"test_a__b__must_x - rejects zero", "a::b::must_x"},
        {"test_a__b__must_x[case one]", "a::b::must_x"},
        {"test_a__b__must_x/zero", "a::b::must_x"},
        {"test_a__b__must x", "a::b::must"},
        // The titles of the suites around it, then the test's own (jest-junit): the longest key it ends with.
        {"Cart test_a__b__must_x", "a::b::must_x"},
        {"Cart adding two test_a__b__must_x_y", "a::b::must_x_y"},
        {"Cart test_lat__ency__must_report_in_\xCE\xBCs", "lat::ency::must_report_in_\xC2\xB5s"},
        {"Cart atest_a__b__must_x", "Cart atest_a::b::must_x"},
        // A case inside a clause's describe() named by that path: the innermost clause's.
        {"Cart test_a__b__must_x after a reload", "a::b::must_x"},
        {"Cart test_a__b__must_x_y across tabs [2]", "a::b::must_x_y"},
        {"Cart test_a__b__must_x inner test_a__b__must_x_y case", "a::b::must_x_y"},
        {"Cart adding items", "Cart adding items"},
        // Only a prefix of a longer word: not that clause.
        {"test_a__b__must_xy", "a::b::must_xy"},
        {"test_a__b__must_x_y_z with 3", "a::b::must_x_y_z with 3"},
        {"test_a__b__mus with 3", "a::b::mus with 3"},
        // NFKC: Python reports "µ" (U+00B5) as "μ" (U+03BC), "ﬁ" as "fi".
        {"test_lat__ency__must_report_in_\xC2\xB5s", "lat::ency::must_report_in_\xC2\xB5s"},
        {"test_lat__ency__must_report_in_\xCE\xBCs", "lat::ency::must_report_in_\xC2\xB5s"},
        {"t.py::test_lat__ency__must_report_in_\xCE\xBCs[1]", "lat::ency::must_report_in_\xC2\xB5s"},
        {"test_lig__must_file", "lig::must_\xEF\xAC\x81le"},
        {"test_lat__ency__must_report_in_\xCE\xBCs_too", "lat::ency::must_report_in_\xCE\xBCs_too"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_clause_id(c.name, map), c.expected) << c.name;
    }
}

// The exact name wins over every other form, also when another form would
// name a different clause.
TEST(ResolveClauseId, AnExactKeyWinsOverEveryOtherForm) {
    const ExpectedNameMap map{{"test_x with 1", "exact::spaced"},
                              {"test_x", "x::clause"},
                              {"Test_y", "exact::go"},
                              {"test_y", "y::clause"},
                              {"test_\xCE\xBC", "exact::mu"},
                              {"test_\xC2\xB5", "micro::sign"}};
    EXPECT_EQ(resolve_clause_id("test_x with 1", map), "exact::spaced");
    EXPECT_EQ(resolve_clause_id("test_x with 2", map), "x::clause");
    EXPECT_EQ(resolve_clause_id("Test_y", map), "exact::go");
    EXPECT_EQ(resolve_clause_id("test_\xCE\xBC", map), "exact::mu");
    EXPECT_EQ(resolve_clause_id("test_\xC2\xB5", map), "micro::sign");
}

TEST(ResolveClauseId, EmptyTailMatchesAnEmptyKey) {
    const ExpectedNameMap map{{"", "empty::name"}};
    EXPECT_EQ(resolve_clause_id("mod::", map), "empty::name");
}

// The buffer form gives what the string form gives, whatever the buffer held
// before, and its "__" pass reads left to right like a replace of each pair.
TEST(ResolveClauseId, BufferFormMatchesTheStringForm) {
    const ExpectedNameMap map{{"test_auth__login__must_reject", "auth::login::must_reject"}, {"test_go__x", "go::x"}};
    const char* names[] = {"test_auth__login__must_reject",
                           "Test_go__x",
                           "test_a__b__c",
                           "x___y",
                           "____",
                           "_",
                           "a_",
                           "__a__",
                           "test_",
                           "test_u__v[1]",
                           "mod:test_a__b",
                           "x_y_z__"};
    const char* expected[] = {"auth::login::must_reject",
                              "go::x",
                              "a::b::c",
                              "x::_y",
                              "::::",
                              "_",
                              "a_",
                              "::a::",
                              "",
                              "u::v",
                              "mod:test_a::b",
                              "x_y_z::"};
    std::string scratch = "left over from an earlier name";
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(resolve_clause_id(names[i], map, scratch), expected[i]) << names[i];
        EXPECT_EQ(resolve_clause_id(names[i], map), expected[i]) << names[i];
    }
}

// Names are found whatever their length, the empty and the very long too; a
// name of another length, or of a known length but another text, is not;
// a later value for a name replaces the earlier.
TEST(ExpectedNameMap, FindsNamesOfEveryLengthAndOnlyThose) {
    const std::string long_name(300, 'n');
    ExpectedNameMap map{{"test_a", "a"}, {"", "empty"}, {long_name, "long"}};
    map.insert_or_assign("test_abc", "abc");
    map.insert_or_assign("test_a", "a again");
    EXPECT_EQ(map.size(), 4u);
    const std::pair<std::string, const char*> cases[] = {
        {"test_a", "a again"},
        {"", "empty"},
        {long_name, "long"},
        {"test_abc", "abc"},
        {"test_b", nullptr},
        {"test_ab", nullptr},
        {"t", nullptr},
        {long_name + "n", nullptr},
        {std::string(299, 'n'), nullptr},
        {std::string(300, 'm'), nullptr},
    };
    for (const auto& [name, expected] : cases) {
        const std::optional<std::string_view> found = map.find(name);
        if (expected == nullptr) {
            EXPECT_EQ(found, std::nullopt) << name;
        } else {
            ASSERT_NE(found, std::nullopt) << name;
            EXPECT_EQ(*found, expected) << name;
        }
    }
    EXPECT_TRUE(ExpectedNameMap{}.empty());
    EXPECT_EQ(ExpectedNameMap{}.find(""), std::nullopt);
}

// A clause's own test name, mapped without being built, is found exactly as
// the built name is: ids with runs of ":", "_" next to "::", a ":" at either
// end, non-ASCII (also through NFKC); a name spelt another way is not; and
// values given either way replace each other, whichever came first.
TEST(ExpectedNameMap, TestNamesReadFromIdsMatchTheBuiltNames) {
    const std::vector<std::string> ids = {
        "a::b::must_x",
        "a:::b",
        "a::::b",
        ":a",
        "a:",
        "::",
        ":",
        "",
        "a_::_b",
        "x::y_",
        "lat::ency::\xC2\xB5s",
        "lig::must_\xEF\xAC\x81le",
        std::string(300, ':'),
        "s::" + std::string(280, 'k'),
    };
    // Each id again, later ids taking earlier ones' names ("a::b" and
    // "a__b" have one), so that a batch holds more than it looks ahead.
    std::vector<std::string> inserted = ids;
    inserted.insert(inserted.end(), ids.rbegin(), ids.rend());
    for (const char* id : {"a::b", "a__b", "x::y_"}) inserted.emplace_back(id);
    ExpectedNameMap built;
    ExpectedNameMap read;
    read.reserve(inserted.size(), 16);  // too small for the text: it grows
    for (const std::string& id : inserted) {
        built.insert_or_assign(expected_test_name(id), id);
        read.insert_test_name_of(id);
    }
    EXPECT_EQ(read.size(), built.size());
    // Inserted in one batch, with and without room made first.
    ExpectedNameMap batched;
    ExpectedNameMap batched_unreserved;
    batched.reserve(inserted.size(), 16);
    for (ExpectedNameMap* map : {&batched, &batched_unreserved}) {
        map->insert_test_names_of([&](const NameTable::IdSink& insert) {
            for (const std::string& id : inserted) insert(id);
        });
        EXPECT_EQ(map->size(), built.size());
    }
    std::vector<std::string> names;
    for (const std::string& id : ids) {
        names.push_back(expected_test_name(id));
        names.push_back("test_" + id);
        names.push_back("test_" + id + "_");
        names.push_back(expected_test_name(id).substr(1));
    }
    names.push_back("test_\xEF\xAC\x81");
    names.push_back("test_lig__must_file");
    names.push_back("test_a__b");
    for (const std::string& name : names) {
        EXPECT_EQ(read.find(name), built.find(name)) << name;
        EXPECT_EQ(resolve_clause_id(name, read), resolve_clause_id(name, built)) << name;
        for (const ExpectedNameMap* map : {&batched, &batched_unreserved}) {
            EXPECT_EQ(map->find(name), built.find(name)) << name;
            EXPECT_EQ(resolve_clause_id(name, *map), resolve_clause_id(name, built)) << name;
        }
    }
    EXPECT_EQ(batched.find("test_a__b"), "a__b");  // the last of the ids with that name
    EXPECT_EQ(resolve_clause_id("test_lig__must_file", read), "lig::must_\xEF\xAC\x81le");

    ExpectedNameMap later;
    later.insert_test_name_of("a::b");
    later.insert_or_assign("test_a__b", "other");
    EXPECT_EQ(later.find("test_a__b"), "other");
    later.insert_test_name_of("a::b");
    EXPECT_EQ(later.find("test_a__b"), "a::b");
    later.insert_or_assign("test_c", "first");
    later.insert_test_name_of("c");
    EXPECT_EQ(later.find("test_c"), "c");
    EXPECT_EQ(later.size(), 2u);
}

// The "__" pass against a plain left-to-right replace, on names of every
// length up to several blocks, with runs of "_" across block edges.
// A result's identifier that the map gave is the map's own bytes, kept after
// the map is gone; a fallback spelling (a view of the scratch buffer) is a
// copy. Each reads back as resolve_clause_id gave it.
TEST(ExpectedNameMap, IdsItGaveAreSharedOthersCopied) {
    struct Case {
        const char* name;
        const char* id;
        bool shared;
    };
    const Case cases[] = {
        {"test_auth__login__must_reject", "auth::login::must_reject", true},
        {"tests/auth.py::test_auth__login__must_reject[2]", "auth::login::must_reject", true},
        {"test_shop__cart", "shop::cart", true},
        {"test_unknown__thing", "unknown::thing", false},
    };
    std::vector<common::SharedText> ids;
    {
        ExpectedNameMap map;
        map.insert_test_name_of("auth::login::must_reject");
        map.insert_test_name_of("shop::cart");
        common::SharedTextPool pool;
        std::string scratch;
        for (const Case& c : cases) {
            const std::string_view resolved = resolve_clause_id(c.name, map, scratch);
            ids.push_back(map.share(resolved, pool));
            EXPECT_EQ(ids.back().view().data() == resolved.data(), c.shared) << c.name;
        }
    }
    ASSERT_EQ(ids.size(), std::size(cases));
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], cases[i].id) << cases[i].name;
}

// Names looked up in the order they were inserted, backwards, shuffled and
// among names the table does not have, one name taken over by a later id:
// each lookup gives what the table holds, whatever was looked up before.
TEST(ExpectedNameMap, LookupsInAnyOrderFindWhatTheTableHolds) {
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i) ids.push_back("s::sec" + std::to_string(i % 7) + "::must_" + std::to_string(i));
    ids.emplace_back("s__sec0__must_0");  // the test name of the first id
    ExpectedNameMap map;
    map.insert_test_names_of([&](const NameTable::IdSink& insert) {
        for (const std::string& id : ids) insert(id);
    });
    std::map<std::string, std::string> held;
    for (const std::string& id : ids) held[expected_test_name(id)] = id;

    std::vector<std::string> forward;
    for (const std::string& id : ids) forward.push_back(expected_test_name(id));
    std::vector<std::string> backward(forward.rbegin(), forward.rend());
    std::vector<std::string> shuffled = forward;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<std::string> with_unknown;
    for (std::size_t i = 0; i < forward.size(); ++i) {
        with_unknown.push_back(forward[i]);
        if (i % 3 == 0) with_unknown.push_back("test_s__sec" + std::to_string(i % 7) + "__must_x" + std::to_string(i));
    }
    for (const auto* order : {&forward, &backward, &shuffled, &with_unknown, &forward}) {
        for (const std::string& name : *order) {
            const auto it = held.find(name);
            const std::optional<std::string_view> expected =
                it == held.end() ? std::nullopt : std::optional<std::string_view>(it->second);
            ASSERT_EQ(map.find(name), expected) << name;
        }
    }
}

// The shortcut for "does this identifier's own test name map back to it"
// agrees with the lookup it saves, for every identifier the map gave (a
// later id taking an earlier one's test name included), and never answers
// for texts it did not give or for a map with names of its own.
TEST(ExpectedNameMap, OwnTestNameShortcutAgreesWithTheLookup) {
    ExpectedNameMap map;
    for (const char* id : {"auth::login", "a::b", "a__b", "shop::cart::must_total", "café::x"})
        map.insert_test_name_of(id);
    const auto by_lookup = [&map](std::string_view id) {
        const std::optional<std::string_view> found = map.find(expected_test_name(id));
        return found && *found == id;
    };
    common::SharedTextPool pool;
    std::string scratch;
    const std::pair<const char*, bool> cases[] = {
        {"test_auth__login", true}, {"test_a__b", true},        {"x.py::test_shop__cart__must_total[1]", true},
        {"test_café__x", true},     {"test_not__known", false},
    };
    for (const auto& [name, known] : cases) {
        const common::SharedText id = map.share(resolve_clause_id(name, map, scratch), pool);
        EXPECT_EQ(map.gives_own_test_name(id), known) << name;
        EXPECT_EQ(by_lookup(id), known) << name;
    }
    EXPECT_TRUE(map.gives_own_test_name(*map.find("test_a__b")));
    EXPECT_EQ(*map.find("test_a__b"), "a__b");  // the later id took the name
    EXPECT_FALSE(map.gives_own_test_name(map.share("not::known", pool)));
    EXPECT_FALSE(map.gives_own_test_name(std::string("auth::login")));  // equal text, other bytes

    ExpectedNameMap named{{"check_login", "auth::login"}};
    named.insert_test_name_of("auth::login");
    EXPECT_FALSE(named.gives_own_test_name(*named.find("check_login")));
}

TEST(ResolveClauseId, FallbackReadsEachDoubleUnderscoreLeftToRight) {
    const auto reference = [](std::string text) {
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '_' && text[i + 1] == '_') {
                text[i] = ':';
                text[++i] = ':';
            }
        }
        return text;
    };
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    const ExpectedNameMap empty;
    std::string scratch;
    for (std::size_t size = 0; size <= 70; ++size) {
        for (int round = 0; round < 40; ++round) {
            std::string name = "m";  // no "test" prefix to drop
            for (std::size_t i = 0; i < size; ++i) name += next() % 3 == 0 ? 'x' : '_';
            EXPECT_EQ(resolve_clause_id(name, empty, scratch), reference(name)) << name;
        }
        const std::string all(size, '_');
        EXPECT_EQ(resolve_clause_id("m" + all, empty, scratch), reference("m" + all)) << size;
    }
}

}  // namespace
}  // namespace quarn::run
