#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "spec/model.hpp"
#include "viewer/search.hpp"
#include "viewer/specs_document.hpp"

// The viewer's documents built the plain way, on the caller's thread or over
// a fixed set of workers: what the start-up pipeline must produce whatever
// order its workers run in.
namespace quarn::viewer {

// The temporal object as a JSON value (append_temporal_json writes it as text).
[[nodiscard]] nlohmann::json temporal_to_json(const std::optional<spec::Temporal>& temporal);

// Where runs of consecutive specs with about equal numbers of clauses begin,
// at most `runs` of them (at least one), followed by specs.size().
[[nodiscard]] std::vector<std::size_t> spec_runs(const std::vector<spec::Spec>& specs, std::size_t runs);

// The whole document as compact JSON text, the specs written in order by one
// thread.
[[nodiscard]] std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofSources& proofs);

// The same document written by up to `workers` threads, each writing a run
// of specs with a fallback of its own from `make_fallback` (a fallback may
// keep what it has read, so it is never shared between threads).
[[nodiscard]] std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofIndex& index,
                                              const std::function<ProofFallback()>& make_fallback, std::size_t workers);

// Built by up to `workers` threads, each indexing a run of specs; the same
// index for any number of them.
[[nodiscard]] SearchIndex search_index_build(const std::vector<spec::Spec>& specs, std::size_t workers = 1);

// {"query", "results", "total"}: hits best first, equal scores in entry
// order, at most `limit`; built as a JSON value, to check the text the
// server writes straight from the hits.
[[nodiscard]] nlohmann::json search_query(const SearchIndex& index, std::string_view q, std::size_t limit);

}  // namespace quarn::viewer
