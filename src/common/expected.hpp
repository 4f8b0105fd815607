#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarn::common {

// An error on its way into an Expected. Needed only where the value and the
// error have the same type; elsewhere the error converts on its own.
template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}

    [[nodiscard]] E& error() & { return error_; }
    [[nodiscard]] E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// A value, or the error that took its place: the return of every operation
// whose failure is data for the caller (inspected, collected, retried) rather
// than the end of a command. Asking for the side that is not there throws
// std::bad_variant_access.
template <class T, class E>
class Expected {
public:
    // Implicit on purpose: `return value;` and `return error;` read plainly.
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}                                  // NOLINT
    Expected(E error) requires(!std::is_same_v<T, E>) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
    Expected(Unexpected<E> error) : state_(std::in_place_index<1>, std::move(error).error()) {}              // NOLINT

    [[nodiscard]] bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] T& value() & { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    [[nodiscard]] E& error() & { return std::get<1>(state_); }
    [[nodiscard]] const E& error() const& { return std::get<1>(state_); }
    [[nodiscard]] E&& error() && { return std::get<1>(std::move(state_)); }

    friend bool operator==(const Expected&, const Expected&) = default;

private:
    std::variant<T, E> state_;
};

// Success with nothing to carry, or the error.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : error_(std::move(error)) {}                      // NOLINT: implicit on purpose
    Expected(Unexpected<E> error) : error_(std::move(error).error()) {}  // NOLINT: implicit on purpose

    [[nodiscard]] bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] E& error() & { return checked(error_); }
    [[nodiscard]] const E& error() const& { return checked(error_); }
    [[nodiscard]] E&& error() && { return std::move(checked(error_)); }

    friend bool operator==(const Expected&, const Expected&) = default;

private:
    template <class Self>
    static auto& checked(Self& error) {
        if (!error) throw std::bad_variant_access();
        return *error;
    }

    std::optional<E> error_;
};

}  // namespace quarn::common
