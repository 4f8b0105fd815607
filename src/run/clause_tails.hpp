#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "run/result.hpp"
#include "spec/model.hpp"

namespace quarn::run {

// Gives a result whose identifier is no clause's the one clause that ends
// with "::" and that identifier (a name that left its spec part out), or
// whose identifier ends with "::" and the clause's (a name with a module
// path before it). A result with no such clause, or several, keeps its
// identifier and matches none. Done once after a run's results are read,
// so that every report and the exit status see the same clause.
// `is_clause` answers for an identifier whether it is a clause's, without
// a walk of the specs; the specs are walked only when some result needs it.
void settle_clause_tails(std::vector<TestResult>& results, std::span<const spec::Spec> specs,
                         const std::function<bool(std::string_view)>& is_clause);

}  // namespace quarn::run
