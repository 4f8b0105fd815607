#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"

namespace quarn::spec {

// Which OTHERWISE fallbacks a walk visits.
enum class Fallbacks : std::uint8_t {
    None,
    Direct,  // those directly under a section's clauses
    Nested,  // those too, each followed by its own fallbacks, at any depth
};

// Where a section's fallbacks come, relative to its clauses.
enum class FallbackPlacement : std::uint8_t {
    AfterEachClause,  // A, A1, A2, B, B1: each clause followed by its own
    AfterAllClauses,  // A, B, A1, A2, B1: every clause, then the fallbacks of each
};

struct WalkOptions {
    Fallbacks fallbacks = Fallbacks::Direct;
    FallbackPlacement placement = FallbackPlacement::AfterEachClause;
};

struct WalkEvent {
    enum class Kind : std::uint8_t { EnterSection, Clause, Fallback, LeaveSection };

    Kind kind = Kind::EnterSection;
    // The section entered or left, or the one whose clause list holds the clause.
    const Section* section = nullptr;
    const Clause* clause = nullptr;  // Clause and Fallback only
    const Clause* parent = nullptr;  // Fallback only: the clause it hangs under
    // Fallback only: 1 under a section's clause, 2 under a fallback, ...
    std::size_t fallback_depth = 0;

    [[nodiscard]] bool is_clause() const { return kind == Kind::Clause; }
    [[nodiscard]] bool is_fallback() const { return kind == Kind::Fallback; }
    // A clause or a fallback.
    [[nodiscard]] bool has_clause() const { return clause != nullptr; }
};

// One walk over a spec's section tree, depth first, a section's clauses
// (and fallbacks, as the options say) before its subsections; every section
// is entered and left. Iterative: nesting costs heap, never stack.
//
//     for (SpecWalk walk(spec); walk.next();) use(walk.event(), walk.path());
//     for (const WalkEvent& e : SpecWalk(sections)) ...
class SpecWalk {
public:
    explicit SpecWalk(const std::vector<Section>& sections, WalkOptions options = {});
    // The same over the spec's sections; path() then starts with its name.
    explicit SpecWalk(const Spec& spec, WalkOptions options = {});

    // Moves to the next event; false once the walk is over.
    bool next();
    [[nodiscard]] const WalkEvent& event() const { return event_; }

    // The open sections, outermost first; during an enter or leave event the
    // last is that section.
    [[nodiscard]] std::span<const Section* const> sections() const { return open_; }
    [[nodiscard]] std::size_t depth() const { return open_.size(); }
    // The titles of the open sections joined by " > ", behind the spec's name
    // when the walk was given a spec: "Spec > Section > Sub".
    [[nodiscard]] std::string path() const;

    class Iterator {
    public:
        using value_type = WalkEvent;
        using difference_type = std::ptrdiff_t;
        explicit Iterator(SpecWalk* walk = nullptr) : walk_(walk) {}
        const WalkEvent& operator*() const { return walk_->event(); }
        const WalkEvent* operator->() const { return &walk_->event(); }
        Iterator& operator++() {
            if (!walk_->next()) walk_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const Iterator& it, std::default_sentinel_t) { return it.walk_ == nullptr; }

    private:
        SpecWalk* walk_;
    };
    // Single pass: begin() starts the walk.
    Iterator begin() { return Iterator(next() ? this : nullptr); }
    static std::default_sentinel_t end() { return {}; }

private:
    enum class Phase : std::uint8_t { Clauses, Fallbacks, Subsections };
    struct Frame {
        const Section* section;  // null for the top level
        const std::vector<Section>* children;
        std::size_t next = 0;  // index into the current phase's list
        Phase phase = Phase::Clauses;
    };
    struct FallbackFrame {
        const Clause* owner;
        std::size_t next = 0;
    };

    bool next_fallback();

    WalkOptions options_;
    const std::string* root_name_ = nullptr;
    std::vector<Frame> frames_;
    std::vector<FallbackFrame> fallbacks_;
    std::vector<const Section*> open_;
    WalkEvent event_;
    bool leaving_ = false;
};

// Calls `each(clause, id)` for every clause and every fallback of `specs`,
// in walk order; `id` is its identifier, valid until the next call.
template <class Specs, class Each>
void for_each_clause_id(const Specs& specs, Each&& each) {
    std::string id;
    for (const Spec& s : specs) {
        for (const WalkEvent& e : SpecWalk(s, {Fallbacks::Nested})) {
            if (!e.has_clause()) continue;
            id.clear();
            e.clause->append_id(id);
            each(*e.clause, std::string_view(id));
        }
    }
}

}  // namespace quarn::spec
