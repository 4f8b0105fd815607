/*
 * Checks that clause_id_fault names the first fault of a clause id, reading parts left to right
 * and each part's bytes in order. Also checks that clause_id_parts splits on every double colon,
 * so its empty parts line up with EmptyPart.
 */
#include "spec/clause_id_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::spec {
namespace {

using namespace std::string_literals;

TEST(ClauseIdFault, NamesTheFirstFaultOfAnIdentifier) {
    struct Case {
        std::string id;
        std::optional<ClauseIdFault> fault;
    };
    // Non-ASCII letters, a lone part and a single colon pass. An empty id or any empty part is
    // EmptyPart, a part of . or .. is DotPart, a slash anywhere is Slash, and bytes such as NUL,
    // tab, newline, ESC and DEL are ControlChar. The s suffix keeps the embedded NUL in the
    // std::string instead of ending it there. In "a/\x01b" the slash comes first, so Slash wins.
    const std::vector<Case> cases = {
        {"spec::section::must_do_the_thing", std::nullopt},
        {"spécial::ünïcode::must_work", std::nullopt},
        {"lonely", std::nullopt},
        {"a:b::c", std::nullopt},  // a single colon is part of a name
        {"", ClauseIdFault::EmptyPart},
        {"::a", ClauseIdFault::EmptyPart},
        {"a::", ClauseIdFault::EmptyPart},
        {"a::::b", ClauseIdFault::EmptyPart},
        {".", ClauseIdFault::DotPart},
        {"a::..::b", ClauseIdFault::DotPart},
        {"..::..::secret::key", ClauseIdFault::DotPart},
        {"a::b/c", ClauseIdFault::Slash},
        {"/etc/passwd", ClauseIdFault::Slash},
        {"a::\0::b"s, ClauseIdFault::ControlChar},
        {"a::b\tc", ClauseIdFault::ControlChar},
        {"a::b\x1b[2J", ClauseIdFault::ControlChar},
        {"a::b\x7f", ClauseIdFault::ControlChar},
        {"a::b\nc::must_x", ClauseIdFault::ControlChar},
        // Parts left to right, each part's bytes in order.
        {"..::a::", ClauseIdFault::DotPart},
        {"a\x01/b", ClauseIdFault::ControlChar},
        {"a/\x01b", ClauseIdFault::Slash},
        {"a\x01::..", ClauseIdFault::ControlChar},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clause_id_fault(c.id), c.fault) << c.id;
    }
}

TEST(ClauseIdParts, SplitsOnEveryDoubleColon) {
    EXPECT_EQ(clause_id_parts("a::b::c"), (std::vector<std::string_view>{"a", "b", "c"}));
    // The first double colon splits, so the third colon stays with the next part; "::" gives two
    // empty parts, and "" gives one.
    EXPECT_EQ(clause_id_parts("a:::b"), (std::vector<std::string_view>{"a", ":b"}));
    EXPECT_EQ(clause_id_parts("::"), (std::vector<std::string_view>{"", ""}));
    EXPECT_EQ(clause_id_parts(""), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace quarn::spec
