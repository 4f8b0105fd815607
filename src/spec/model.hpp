#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "common/expected.hpp"
#include "common/time.hpp"

namespace quarn::spec {

enum class Keyword : std::uint8_t {
    Must,
    MustNot,
    Should,
    ShouldNot,
    May,
    Wont,
    Given,
    Otherwise,
    MustAlways,
    MustBy,
};

enum class Severity : std::uint8_t {
    Required,
    Recommended,
    Optional,
    NegativeConfirmation,
};

// "MUST NOT": how a keyword is printed or sent everywhere.
[[nodiscard]] std::string_view to_text(Keyword k);
// "MustNot": the enumerator's name, which enters the content hash.
[[nodiscard]] std::string_view keyword_name(Keyword k);
// "must_not": the start of a clause identifier's last part; empty for Given.
[[nodiscard]] std::string_view keyword_prefix(Keyword k);
// The severity a keyword gives its clause (an OTHERWISE clause takes its
// parent's instead; that is decided when clauses are built).
[[nodiscard]] Severity keyword_severity(Keyword k);
// "NegativeConfirmation": the enumerator's name, as the JSON views write it.
[[nodiscard]] std::string_view to_text(Severity severity);

// The time constraint of a MUST ALWAYS (Invariant) or MUST BY (Deadline) clause.
struct Temporal {
    enum class Kind : std::uint8_t { Invariant, Deadline };
    Kind kind = Kind::Invariant;
    common::Duration deadline;  // only meaningful for Deadline

    [[nodiscard]] static Temporal invariant() { return {Kind::Invariant, {}}; }
    [[nodiscard]] static Temporal deadline_of(common::Duration d) { return {Kind::Deadline, d}; }
    [[nodiscard]] bool is_invariant() const { return kind == Kind::Invariant; }
    [[nodiscard]] bool is_deadline() const { return kind == Kind::Deadline; }
    friend bool operator==(const Temporal&, const Temporal&) = default;
};

// A clause's content hash: 16 lower-case hex digits, held inline (a heap
// string per clause cost more than the digits). Reads as a std::string_view,
// compares with strings and prints as its digits.
class ContentHash {
public:
    ContentHash() = default;
    ContentHash(std::string_view digits);  // NOLINT: implicit on purpose; at most 16 bytes
    ContentHash(const std::string& digits) : ContentHash(std::string_view(digits)) {}  // NOLINT
    ContentHash(const char* digits) : ContentHash(std::string_view(digits)) {}         // NOLINT

    [[nodiscard]] std::string_view view() const { return {digits_, size()}; }
    operator std::string_view() const { return view(); }  // NOLINT: implicit on purpose
    operator std::string() const { return str(); }        // NOLINT: where a string was taken
    [[nodiscard]] std::string str() const { return std::string(view()); }
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return digits_[0] == '\0'; }

    friend bool operator==(const ContentHash&, const ContentHash&) = default;
    template <class T>
    requires std::is_convertible_v<const T&, std::string_view> &&(!std::is_same_v<T, ContentHash>)friend bool
    operator==(const ContentHash& a, const T& b) {
        return a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const ContentHash& h);
    // For nlohmann::json and its ordered form: the digits as a string.
    template <class Json>
    friend void to_json(Json& j, const ContentHash& h) {
        j = h.str();
    }

private:
    char digits_[16] = {};  // unused bytes are zero
};

// A spec's source_path as text (its native bytes), held once per spec and
// shared by its clauses: a copy per clause was a heap string each.
class SharedPath {
public:
    SharedPath() = default;
    SharedPath(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}  // NOLINT
    SharedPath(const char* text) : SharedPath(std::string(text)) {}                                // NOLINT
    SharedPath(std::string_view text) : SharedPath(std::string(text)) {}                           // NOLINT

    [[nodiscard]] const std::string& str() const;
    operator const std::string&() const { return str(); }  // NOLINT: implicit on purpose
    [[nodiscard]] bool empty() const { return str().empty(); }

    friend bool operator==(const SharedPath& a, const SharedPath& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    template <class T>
    requires std::is_convertible_v<const T&, std::string_view> &&(!std::is_same_v<T, SharedPath>)friend bool operator==(
        const SharedPath& a, const T& b) {
        return std::string_view(a.str()) == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedPath& p);

private:
    std::shared_ptr<const std::string> text_;
};

struct SourceLocation {
    SharedPath file;       // the spec's source_path
    std::size_t line = 0;  // 1-based line of the clause's list item
    friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// The bytes of the strings of one spec's clauses (identifiers, texts,
// conditions) and the spec's path, shared by those clauses: a heap string
// per field was most of a large project's memory. Immutable once the parse
// that fills it has finished.
struct ClauseStore {
    SharedPath path;
    std::string bytes;
};

// A string in a ClauseStore, by position.
struct StoreText {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;  // as offset: an absent optional string
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    [[nodiscard]] bool none() const { return offset == kNone; }
};

// One clause. Plain values are fields; the strings live in the spec's
// ClauseStore and read as views of it, valid while the clause (or a copy of
// it) lives. A parsed clause keeps no identifier of its own: it is its
// section's prefix, held once in the store, and a slug of its text, built
// when asked for.
class Clause {
public:
    // How the identifier is kept: whole in the store, or made from the
    // prefix and the text as a main clause's or as a fallback's.
    enum class IdForm : std::uint8_t { Stored, Main, Fallback };

private:
    // First, beside the small public fields: bits 0-1 the temporal
    // constraint (0 none, 1 + Temporal::Kind), bits 2-3 the IdForm, bits 4-7
    // the keyword the identifier was made with.
    std::uint8_t form_ = 0;

public:
    Keyword keyword = Keyword::Must;
    Severity severity = Severity::Required;
    bool pending = false;
    ContentHash content_hash;

    Clause() = default;
    Clause(const Clause& other);
    Clause(Clause&&) noexcept = default;
    Clause& operator=(const Clause& other);
    Clause& operator=(Clause&&) noexcept = default;
    ~Clause() = default;

    [[nodiscard]] std::string id() const;
    // Appends what id() returns to `out`: a caller that looks many clauses
    // up reuses one buffer instead of a string each.
    void append_id(std::string& out) const;
    // Whether the identifier is `id`, without building it.
    [[nodiscard]] bool has_id(std::string_view id) const;
    // The views below are returned const so that assigning to one, which
    // would change nothing, does not compile.
    [[nodiscard]] const std::string_view text() const { return view(text_); }
    // The text of the enclosing GIVEN.
    [[nodiscard]] const std::optional<std::string_view> condition() const {
        if (condition_.none()) return std::nullopt;
        return view(condition_);
    }
    [[nodiscard]] const std::optional<Temporal> temporal() const;
    // Fallbacks, in document order.
    [[nodiscard]] const std::vector<Clause>& otherwise() const;
    // Raw code-block contents.
    [[nodiscard]] const std::vector<std::string>& hints() const;
    [[nodiscard]] const SharedPath& source_file() const;
    [[nodiscard]] std::size_t line() const { return line_; }
    [[nodiscard]] const SourceLocation source_location() const { return {source_file(), line_}; }

    void add_hint(std::string hint);

    // The parser's constructor: strings already in `store` (which may still
    // grow while the parse runs; positions stay valid). `id` is the whole
    // identifier (Stored) or the prefix. A deadline's 12 bytes (seconds,
    // nanoseconds) follow the text in the store.
    Clause(std::shared_ptr<const ClauseStore> store, IdForm form, StoreText id, StoreText text, StoreText condition,
           std::size_t line, Keyword keyword, std::optional<Temporal::Kind> temporal);
    // Fallbacks and hints as built, without copies.
    void set_extras(std::vector<Clause> fallbacks, std::vector<std::string> hints);

    friend bool operator==(const Clause& a, const Clause& b);

private:
    // What few clauses have, held apart so that the others pay 8 bytes.
    struct Extras {
        std::vector<Clause> otherwise;
        std::vector<std::string> hints;
    };

    [[nodiscard]] std::string_view view(StoreText t) const {
        if (t.size == 0) return {};
        return {store_->bytes.data() + t.offset, t.size};
    }
    [[nodiscard]] IdForm id_form() const { return static_cast<IdForm>((form_ >> 2) & 3); }
    [[nodiscard]] Keyword id_keyword() const { return static_cast<Keyword>(form_ >> 4); }
    Extras& extras();

    std::uint32_t line_ = 0;  // 1-based line of the clause's list item
    std::shared_ptr<const ClauseStore> store_;
    StoreText id_;
    StoreText text_;
    StoreText condition_{StoreText::kNone, 0};
    std::unique_ptr<Extras> extras_;
};

struct Section {
    std::string title;
    std::uint8_t depth = 2;  // heading level, 2 to 6
    std::string prose;
    std::vector<Clause> clauses;
    std::vector<Section> subsections;
    friend bool operator==(const Section&, const Section&) = default;
};

// One `requires:` reference.
struct SpecRef {
    std::string label;
    std::filesystem::path path;         // as written, relative to the requiring file
    std::optional<std::string> anchor;  // after the first "#" of a link target
    friend bool operator==(const SpecRef&, const SpecRef&) = default;
};

struct Metadata {
    std::optional<std::string> context;
    std::vector<std::string> sources;
    std::vector<std::string> schemas;
    std::vector<SpecRef> requires_;  // `requires` is a C++20 keyword
    friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Spec {
    std::string name;  // "Untitled" when the file has no title
    Metadata metadata;
    std::vector<Section> sections;
    std::filesystem::path source_path;  // exactly as the caller gave it
    friend bool operator==(const Spec&, const Spec&) = default;
};

// One spec error. Line 0 means "not tied to a line".
struct ParseError {
    std::filesystem::path file;
    std::size_t line = 0;
    std::string message;

    // "{file}:{line}: {message}", the file shown lossily when its name is not
    // valid UTF-8.
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Joins the text forms of `errors`, one per line (no trailing line feed).
[[nodiscard]] std::string join_errors(const std::vector<ParseError>& errors);

// A value, or the non-empty list of every error that prevented it.
template <class T>
using SpecResult = common::Expected<T, std::vector<ParseError>>;

}  // namespace quarn::spec

template <>
struct fmt::formatter<quarn::spec::ContentHash> : fmt::formatter<std::string_view> {
    auto format(const quarn::spec::ContentHash& h, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(h.view(), ctx);
    }
};
template <>
struct fmt::formatter<quarn::spec::SharedPath> : fmt::formatter<std::string_view> {
    auto format(const quarn::spec::SharedPath& p, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(p.str(), ctx);
    }
};
