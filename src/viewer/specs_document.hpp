#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"
#include "viewer/parallel.hpp"
#include "viewer/proofs.hpp"

// The one JSON document of every spec, its proofs and its statistics.
namespace quarn::viewer {

// Proofs for a clause, given with its identifier, that has no index entry of
// its own; none when there are none. Consulted for the clause objects only,
// never for the statistics.
using ProofFallback = std::function<std::optional<ClauseProofs>(const spec::Clause&, const std::string& id)>;

struct ProofSources {
    const ProofIndex& index;
    ProofFallback fallback;  // may be empty
};

// The temporal object, {"kind":"invariant"} or {"duration":..,"kind":"deadline"},
// or null without a time constraint, as compact JSON text onto the end of `out`.
void append_temporal_json(std::string& out, const std::optional<spec::Temporal>& temporal);

// Which identifiers a proof index may hold: most clauses have no entry, and
// a miss found here takes no walk through the index's buckets. No false
// misses; a few false hits, which the index itself then answers.
class ProofIndexFilter {
public:
    explicit ProofIndexFilter(const ProofIndex& index);
    [[nodiscard]] bool may_hold(std::string_view id) const;

private:
    std::vector<std::uint64_t> bits_;
    std::uint64_t mask_ = 0;  // bit positions below bits_.size() * 64
};

// What the statistics count in some specs.
struct DocumentCounts {
    std::size_t sections = 0;
    std::size_t clauses = 0;  // with their direct fallbacks
    std::array<std::size_t, 10> by_keyword{};
};

// The whole document as compact JSON text, every object's keys in ascending
// byte order: {"specs":[...],"stats":{...}}. Written straight into one
// string, as it is built once and then only served.
//
// The document written from specs handed over one at a time, possibly by
// several threads at once and in any order; the same document as one thread
// writing them in order.
class SpecsDocumentBuilder {
public:
    SpecsDocumentBuilder();
    // Writes `spec`, the k-th of the document. Calls may run at once, each
    // with proof sources of its own, all with the same index (the
    // first call puts a filter in front of it). Nothing of `spec` is kept.
    void add(std::size_t k, const spec::Spec& spec, const ProofSources& proofs);
    // The document of specs 0 to n - 1, every one of them added. Called once,
    // after every `add` has returned.
    [[nodiscard]] std::string finish(const ProofIndex& index);

private:
    struct Part {
        std::string json;
        DocumentCounts counts;
    };
    // For the index `add` is first given, made then.
    std::once_flag filter_once_;
    const ProofIndex* filtered_ = nullptr;
    std::optional<ProofIndexFilter> filter_;
    // Bytes and number of the parts written so far.
    std::atomic<std::size_t> part_bytes_{0};
    std::atomic<std::size_t> parts_written_{0};
    std::mutex mutex_;        // over `parts_` growing
    std::deque<Part> parts_;  // a deque keeps its parts in place as it grows
    InOrder order_;
    // The stepping thread's: the document so far, its objects in order.
    std::string out_;
    DocumentCounts counts_;
    std::size_t mapped_ = 0;  // bytes of out_ known to be mapped
    void map_ahead(std::size_t size);
};

}  // namespace quarn::viewer
