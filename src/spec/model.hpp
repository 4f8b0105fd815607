#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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
[[nodiscard]] std::string_view keyword_label(Keyword k);
// "MustNot": the variant name, which enters the content hash.
[[nodiscard]] std::string_view keyword_name(Keyword k);
// "must_not": the start of a clause identifier's last part; empty for Given.
[[nodiscard]] std::string_view keyword_prefix(Keyword k);
// The severity a keyword gives its clause (an OTHERWISE clause takes its
// parent's instead; that is decided when clauses are built).
[[nodiscard]] Severity keyword_severity(Keyword k);
// "NegativeConfirmation": the variant name, as the JSON views write it.
[[nodiscard]] std::string_view severity_name(Severity severity);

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

struct SourceLocation {
    // The spec's source_path, as text (its native bytes). Every clause holds
    // one, and copying a std::filesystem::path costs several allocations.
    std::string file;
    std::size_t line = 0;  // 1-based line of the clause's list item
    friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

struct Clause {
    std::string id;
    Keyword keyword = Keyword::Must;
    Severity severity = Severity::Required;
    std::string text;
    std::optional<std::string> condition;  // text of the enclosing GIVEN
    std::vector<Clause> otherwise;         // fallbacks, in document order
    std::optional<Temporal> temporal;
    std::vector<std::string> hints;        // raw code-block contents
    SourceLocation source_location;
    std::string content_hash;              // 16 lower-case hex digits
    bool pending = false;
    friend bool operator==(const Clause&, const Clause&) = default;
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
class SpecResult {
public:
    SpecResult(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
    SpecResult(std::vector<ParseError> errors) : state_(std::move(errors)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    // Precondition: ok().
    [[nodiscard]] T& value() & { return std::get<T>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<T>(state_); }
    [[nodiscard]] T&& value() && { return std::get<T>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Precondition: !ok().
    [[nodiscard]] const std::vector<ParseError>& errors() const& {
        return std::get<std::vector<ParseError>>(state_);
    }
    [[nodiscard]] std::vector<ParseError>&& errors() && {
        return std::get<std::vector<ParseError>>(std::move(state_));
    }

private:
    std::variant<T, std::vector<ParseError>> state_;
};

}  // namespace quarn::spec
