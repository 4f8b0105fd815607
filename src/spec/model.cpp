/*
 * Implements the behaviour behind the spec model: keyword lookups from one table, the inline
 * ContentHash and shared SharedPath, the Clause accessors, and the text of parse errors. A Clause
 * packs its temporal kind, identifier form and identifier keyword into one byte. It reads its
 * strings as views into a ClauseStore that its copies share, while its Extras (fallbacks and
 * hints) are copied deeply. Identifiers are built when asked for, from the stored prefix and the
 * text. A deadline's duration is read back from the store bytes that follow the text.
 */
#include "spec/model.hpp"

#include <array>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "common/utf8.hpp"
#include "spec/clauses.hpp"

namespace quarn::spec {

namespace {

struct KeywordInfo {
    std::string_view label;
    std::string_view name;
    std::string_view prefix;
    Severity severity;
};

// Rows follow the Keyword enumerators in order, because info() indexes the table by the
// enumerator's value: reordering either one changes every lookup. A value past the last row makes
// at() throw std::out_of_range.
constexpr std::array<KeywordInfo, 10> kKeywords{{
    {"MUST", "Must", "must", Severity::Required},
    {"MUST NOT", "MustNot", "must_not", Severity::Required},
    {"SHOULD", "Should", "should", Severity::Recommended},
    {"SHOULD NOT", "ShouldNot", "should_not", Severity::Recommended},
    {"MAY", "May", "may", Severity::Optional},
    {"WONT", "Wont", "wont", Severity::NegativeConfirmation},
    {"GIVEN", "Given", "", Severity::Required},
    {"OTHERWISE", "Otherwise", "otherwise", Severity::Required},
    {"MUST ALWAYS", "MustAlways", "must_always", Severity::Required},
    {"MUST BY", "MustBy", "must_by", Severity::Required},
}};

const KeywordInfo& info(Keyword k) { return kKeywords.at(static_cast<std::size_t>(k)); }

}  // namespace

std::string_view to_text(Keyword k) { return info(k).label; }
std::string_view keyword_name(Keyword k) { return info(k).name; }
std::string_view keyword_prefix(Keyword k) { return info(k).prefix; }
Severity keyword_severity(Keyword k) { return info(k).severity; }

std::string_view to_text(Severity severity) {
    switch (severity) {
        case Severity::Required: return "Required";
        case Severity::Recommended: return "Recommended";
        case Severity::Optional: return "Optional";
        case Severity::NegativeConfirmation: return "NegativeConfirmation";
    }
    // Reached only for a value outside the four enumerators, which then reads as Required.
    return "Required";
}

ContentHash::ContentHash(std::string_view digits) {
    // Longer input throws before anything is copied. Shorter input leaves the remaining bytes
    // zero, which size() and empty() rely on.
    if (digits.size() > sizeof digits_) throw std::length_error("a content hash holds at most 16 bytes");
    std::memcpy(digits_, digits.data(), digits.size());
}

std::size_t ContentHash::size() const {
    // The length is the offset of the first zero byte, or 16 when there is none: "abc" gives 3.
    const void* nul = std::memchr(digits_, '\0', sizeof digits_);
    return nul == nullptr ? sizeof digits_ : static_cast<std::size_t>(static_cast<const char*>(nul) - digits_);
}

std::ostream& operator<<(std::ostream& out, const ContentHash& h) { return out << h.view(); }

const std::string& SharedPath::str() const {
    // A function-local static, so a value with no path still returns a reference that outlives the
    // call.
    static const std::string empty;
    return text_ ? *text_ : empty;
}

std::ostream& operator<<(std::ostream& out, const SharedPath& p) { return out << p.str(); }

// With a Deadline (kind 1), a Main form (1) and MustBy (9), form_ is 2 | 4 | 144 = 150. Bits 4-7
// keep the keyword the identifier was made with, even if the public field changes later. The line
// is narrowed to 32 bits.
Clause::Clause(std::shared_ptr<const ClauseStore> store, IdForm form, StoreText id, StoreText text, StoreText condition,
               std::size_t line, Keyword keyword, std::optional<Temporal::Kind> temporal)
    : form_(static_cast<std::uint8_t>((temporal ? 1 + static_cast<unsigned>(*temporal) : 0u) |
                                      (static_cast<unsigned>(form) << 2) | (static_cast<unsigned>(keyword) << 4))),
      keyword(keyword),
      line_(static_cast<std::uint32_t>(line)),
      store_(std::move(store)),
      id_(id),
      text_(text),
      condition_(condition) {}

// Shares the store but gives the copy its own Extras, so adding a hint to one clause leaves the
// other unchanged.
Clause::Clause(const Clause& other)
    : form_(other.form_),
      keyword(other.keyword),
      severity(other.severity),
      pending(other.pending),
      content_hash(other.content_hash),
      line_(other.line_),
      store_(other.store_),
      id_(other.id_),
      text_(other.text_),
      condition_(other.condition_),
      extras_(other.extras_ ? std::make_unique<Extras>(*other.extras_) : nullptr) {}

Clause& Clause::operator=(const Clause& other) {
    // Builds a full copy first and then moves it in, so a copy that throws leaves this clause as
    // it was.
    if (this != &other) *this = Clause(other);
    return *this;
}

std::string Clause::id() const {
    std::string out;
    append_id(out);
    return out;
}

// Main and Fallback pass the stored prefix and the text to the clause builders; Main passes the
// keyword from form_, not the public field.
void Clause::append_id(std::string& out) const {
    switch (id_form()) {
        case IdForm::Stored: out += view(id_); return;
        case IdForm::Main: append_clause_id(out, view(id_), id_keyword(), text()); return;
        case IdForm::Fallback: append_fallback_id(out, view(id_), text()); return;
    }
}

bool Clause::has_id(std::string_view id) const {
    if (id_form() == IdForm::Stored) return view(id_) == id;
    // Most misses end at the prefix, with nothing built. A main clause's
    // identifier is cut at 120 bytes, so only a shorter prefix is sure to
    // begin it whole.
    const std::string_view prefix = view(id_);
    const bool whole_prefix = id_form() == IdForm::Fallback || prefix.size() < kMaxClauseIdBytes;
    if (whole_prefix && !id.starts_with(prefix)) return false;
    return this->id() == id;
}

namespace {
constexpr std::uint8_t kTemporalBits = 3;
}  // namespace

const std::optional<Temporal> Clause::temporal() const {
    const unsigned bits = form_ & kTemporalBits;
    if (bits == 0) return std::nullopt;
    // The stored value minus one is the Kind; for example, 1 means Invariant, which needs no bytes
    // from the store.
    if (static_cast<Temporal::Kind>(bits - 1) == Temporal::Kind::Invariant) return Temporal::invariant();
    common::Duration d;
    // The seconds and then the nanoseconds sit right after the text; memcpy reads them whatever
    // their alignment inside the string.
    const char* at = store_->bytes.data() + text_.offset + text_.size;
    std::memcpy(&d.secs, at, sizeof d.secs);
    std::memcpy(&d.nanos, at + sizeof d.secs, sizeof d.nanos);
    return Temporal::deadline_of(d);
}

const std::vector<Clause>& Clause::otherwise() const {
    static const std::vector<Clause> none;
    return extras_ ? extras_->otherwise : none;
}

const std::vector<std::string>& Clause::hints() const {
    static const std::vector<std::string> none;
    return extras_ ? extras_->hints : none;
}

const SharedPath& Clause::source_file() const {
    static const SharedPath none;
    // A default-constructed clause has no store and reads as an empty path.
    return store_ ? store_->path : none;
}

Clause::Extras& Clause::extras() {
    // Created on the first write, so a clause that never takes a hint keeps only a null pointer.
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

void Clause::add_hint(std::string hint) { extras().hints.push_back(std::move(hint)); }

void Clause::set_extras(std::vector<Clause> fallbacks, std::vector<std::string> hints) {
    // When both are empty, any Extras is dropped and the clause goes back to a null pointer;
    // otherwise the old Extras is replaced whole.
    if (fallbacks.empty() && hints.empty()) {
        extras_.reset();
        return;
    }
    extras_ = std::make_unique<Extras>(Extras{std::move(fallbacks), std::move(hints)});
}

bool operator==(const Clause& a, const Clause& b) {
    // Compares through the accessors, so clauses from different stores or id forms are equal when
    // their built strings match. Each comparison builds both identifiers.
    return a.keyword == b.keyword && a.severity == b.severity && a.pending == b.pending &&
           a.content_hash == b.content_hash && a.id() == b.id() && a.text() == b.text() &&
           a.condition() == b.condition() && a.temporal() == b.temporal() && a.line() == b.line() &&
           a.source_file() == b.source_file() && a.otherwise() == b.otherwise() && a.hints() == b.hints();
}

std::string ParseError::to_string() const {
    std::string out = common::decode_utf8_lossy(file.native());
    out += ':';
    out += std::to_string(line);
    out += ": ";
    out += message;
    return out;
}

std::string join_errors(const std::vector<ParseError>& errors) {
    std::string out;
    for (const auto& e : errors) {
        // The separator goes before every error but the first: two errors give "x:1: a\ny:2: b".
        if (!out.empty()) out += '\n';
        out += e.to_string();
    }
    return out;
}

}  // namespace quarn::spec
