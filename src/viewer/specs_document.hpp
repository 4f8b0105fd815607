#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "spec/model.hpp"
#include "viewer/proofs.hpp"

// The one JSON document of every spec, its proofs and its statistics.
namespace quarn::viewer {

// Proofs for a clause that has no index entry of its own; none when there
// are none. Consulted for the clause objects only, never for the statistics.
using ProofFallback = std::function<std::optional<ClauseProofs>(const spec::Clause&)>;

struct ProofSources {
    const ProofIndex& index;
    ProofFallback fallback;  // may be empty
};

// The temporal object: {"kind":"invariant"} or {"duration":..,"kind":"deadline"};
// null without a time constraint.
[[nodiscard]] nlohmann::json temporal_to_json(const std::optional<spec::Temporal>& temporal);

// The whole document as compact JSON text, every object's keys in ascending
// byte order: {"specs":[...],"stats":{...}}. Written straight into one
// string, as it is built once and then only served.
[[nodiscard]] std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofSources& proofs);

// The same document written by up to `workers` threads, each writing a run
// of specs with a fallback of its own from `make_fallback` (a fallback may
// keep what it has read, so it is never shared between threads).
[[nodiscard]] std::string specs_document_json(const std::vector<spec::Spec>& specs, const ProofIndex& index,
                                              const std::function<ProofFallback()>& make_fallback,
                                              std::size_t workers);

}  // namespace quarn::viewer
