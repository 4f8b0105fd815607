#pragma once

#include "run/name_map.hpp"

namespace quarn::fuzz {

// Names a parser can map back to clauses, so the mapping paths run too.
inline const run::ExpectedNameMap& expected_names() {
    static const run::ExpectedNameMap map = [] {
        run::ExpectedNameMap m;
        for (const char* id : {"auth::login::must_work", "auth::login::must_fail", "shop::cart::must_add_items"}) {
            m.insert_or_assign(run::expected_test_name(id), id);
        }
        return m;
    }();
    return map;
}

}  // namespace quarn::fuzz
