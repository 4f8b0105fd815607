#pragma once

#include <array>
#include <string>

// What building the search index and answering queries share.
namespace quarn::viewer {

// The keywords' names lower-cased ("mustnot"), by keyword: a search text
// holds them, and a query found in one gets the keyword bonus.
[[nodiscard]] const std::array<std::string, 10>& lowered_keyword_names();

}  // namespace quarn::viewer
