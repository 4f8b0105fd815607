#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spec/model.hpp"
#include "viewer/proofs.hpp"

// The one JSON document of every spec, its proofs and its statistics.
namespace quarn::viewer {

// Proofs for a clause that has no index entry of its own; none when there
// are none. Consulted by clause_to_json only, never by the statistics.
using ProofFallback = std::function<std::optional<ClauseProofs>(const spec::Clause&)>;

struct ProofSources {
    const ProofIndex& index;
    ProofFallback fallback;  // may be empty
};

// The temporal object: {"kind":"invariant"} or {"duration":..,"kind":"deadline"};
// null without a time constraint.
[[nodiscard]] nlohmann::json temporal_to_json(const std::optional<spec::Temporal>& temporal);

[[nodiscard]] nlohmann::json proof_to_json(const Proof& proof);
[[nodiscard]] nlohmann::json spec_ref_to_json(const spec::SpecRef& ref);
[[nodiscard]] nlohmann::json clause_to_json(const spec::Clause& clause, const ProofSources& proofs);
[[nodiscard]] nlohmann::json section_to_json(const spec::Section& section, const ProofSources& proofs);
[[nodiscard]] nlohmann::json spec_to_json(const spec::Spec& spec, const ProofSources& proofs);

// Objects keep their keys in ascending byte order.
[[nodiscard]] nlohmann::json build_specs_response(const std::vector<spec::Spec>& specs, const ProofSources& proofs);

}  // namespace quarn::viewer
