/*
 * Steps through a section tree with two explicit stacks. frames_ holds one Frame per open section,
 * moving through its clauses, then its fallbacks when they come after all clauses, then its
 * subsections. fallbacks_ holds the clauses whose OTHERWISE lists are still being read. Each
 * next() call yields one event and leaves the stacks where the following call resumes.
 */
#include "spec/walk.hpp"

namespace quarn::spec {

SpecWalk::SpecWalk(const std::vector<Section>& sections, WalkOptions options) : options_(options) {
    // The top frame has no section and starts at its subsections, so the top-level list yields no
    // clauses and no enter or leave events of its own.
    frames_.push_back({nullptr, &sections, 0, Phase::Subsections});
}

SpecWalk::SpecWalk(const Spec& spec, WalkOptions options) : SpecWalk(spec.sections, options) {
    root_name_ = &spec.name;
}

bool SpecWalk::next_fallback() {
    while (!fallbacks_.empty()) {
        FallbackFrame& top = fallbacks_.back();
        // An exhausted owner is popped and the one below resumes, so a nested fallback's own list
        // finishes before its parent's next fallback.
        if (top.next == top.owner->otherwise().size()) {
            fallbacks_.pop_back();
            continue;
        }
        const Clause& fallback = top.owner->otherwise()[top.next++];
        event_ = {WalkEvent::Kind::Fallback, frames_.back().section, &fallback, top.owner, fallbacks_.size()};
        if (options_.fallbacks == Fallbacks::Nested) fallbacks_.push_back({&fallback});
        return true;
    }
    return false;
}

bool SpecWalk::next() {
    // The leave event is given while its frame is still open, so sections() and path() still
    // include the section. It is popped only on the following call.
    if (leaving_) {
        leaving_ = false;
        frames_.pop_back();
        open_.pop_back();
    }
    const bool with_fallbacks = options_.fallbacks != Fallbacks::None;
    const bool after_each = options_.placement == FallbackPlacement::AfterEachClause;
    while (!frames_.empty()) {
        // Fallbacks owed by the last clause given come before anything else of the frame.
        if (next_fallback()) return true;
        Frame& frame = frames_.back();
        switch (frame.phase) {
            case Phase::Clauses:
                if (frame.next < frame.section->clauses.size()) {
                    const Clause& clause = frame.section->clauses[frame.next++];
                    event_ = {WalkEvent::Kind::Clause, frame.section, &clause, nullptr, 0};
                    if (with_fallbacks && after_each) fallbacks_.push_back({&clause});
                    return true;
                }
                frame.next = 0;
                frame.phase = with_fallbacks && !after_each ? Phase::Fallbacks : Phase::Subsections;
                break;
            case Phase::Fallbacks:
                if (frame.next < frame.section->clauses.size()) {
                    // One clause at a time: the loop drains its fallbacks through next_fallback
                    // before the next clause is pushed. A clause with none is popped there at
                    // once.
                    fallbacks_.push_back({&frame.section->clauses[frame.next++]});
                    break;
                }
                frame.next = 0;
                frame.phase = Phase::Subsections;
                break;
            case Phase::Subsections:
                if (frame.next < frame.children->size()) {
                    const Section& sub = (*frame.children)[frame.next++];
                    frames_.push_back({&sub, &sub.subsections, 0, Phase::Clauses});
                    open_.push_back(&sub);
                    event_ = {WalkEvent::Kind::EnterSection, &sub, nullptr, nullptr, 0};
                    return true;
                }
                // Back at the top frame with no subsections left, the walk ends. frames_ is
                // emptied so that later calls also return false.
                if (frame.section == nullptr) {
                    frames_.clear();
                    return false;
                }
                event_ = {WalkEvent::Kind::LeaveSection, frame.section, nullptr, nullptr, 0};
                leaving_ = true;
                return true;
        }
    }
    return false;
}

std::string SpecWalk::path() const {
    std::string out;
    if (root_name_ != nullptr) out = *root_name_;
    for (const Section* section : open_) {
        // Without a spec name the first title has no separator before it: "A > B" rather than
        // "Spec > A > B".
        if (root_name_ != nullptr || section != open_.front()) out += " > ";
        out += section->title;
    }
    return out;
}

}  // namespace quarn::spec
