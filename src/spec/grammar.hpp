#pragma once

#include <string_view>

namespace quarn::spec {

// The reference document of the spec-file grammar, for spec authors and for
// the agents that draft specs.
[[nodiscard]] std::string_view grammar_document();

}  // namespace quarn::spec
