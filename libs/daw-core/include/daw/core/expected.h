/*
 * Holds either a value or an error: Expected<T, E> keeps them in one variant, index 0 for the
 * value and 1 for the error, while the void form keeps an error and a flag. A plain value converts
 * into the value side; the error side is reached only through Unexpected, which fail builds for
 * text errors, so the side is never ambiguous even when T and E are the same type. Reading the
 * side that is not held calls fatal instead of throwing.
 */
#pragma once

// A small `expected`: the result of an operation that can fail recoverably. The error is a
// value (most often the exact error text the user or the page sees), never an exception.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "daw/core/fatal.h"

namespace daw {

template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// Deduces the error type from the argument: Unexpected(AtomicWriteFailure{...}) is an
// Unexpected<AtomicWriteFailure>.
template <typename E>
Unexpected(E) -> Unexpected<E>;

// Builds the failure side of an Expected: `return fail("missing field `id`");`.
inline Unexpected<std::string> fail(std::string text) {
  return Unexpected<std::string>(std::move(text));
}

template <typename T, typename E = std::string>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // Implicit so that a function can return a plain value; the second condition keeps copies and
  // moves of an Expected on the copy and move constructors.
  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, Expected>>>
  Expected(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}

  // Accepts any Unexpected<G> whose error can construct an E, e.g. an Unexpected<const char*> into
  // a string error.
  template <typename G>
  Expected(Unexpected<G> failure) : storage_(std::in_place_index<1>, std::move(failure).error()) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  // The const_cast reuses the one checking path; the result is handed back only as const.
  const T& value() const& { return const_cast<Expected*>(this)->checked_value(); }
  // Moves the value out of an rvalue Expected; the object is left holding a moved-from value.
  T&& value() && { return std::move(checked_value()); }

  const E& error() const& {
    if (has_value()) fatal("Expected::error called on a value");
    return std::get<1>(storage_);
  }
  E&& error() && {
    if (has_value()) fatal("Expected::error called on a value");
    return std::get<1>(std::move(storage_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  T value_or(U&& fallback) const& {
    // Returns a copy of the value, or the fallback converted to T, and never calls fatal on an
    // error.
    return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
  }

  // Equal only when both hold the same side with equal contents.
  bool operator==(const Expected&) const = default;

 private:
  T& checked_value() {
    if (!has_value()) fatal("Expected::value called on an error");
    return std::get<0>(storage_);
  }

  std::variant<T, E> storage_;
};

// An operation that yields nothing but can fail.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <typename G>
  Expected(Unexpected<G> failure) : error_(std::move(failure).error()), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (failed_) fatal("Expected::value called on an error");
  }
  const E& error() const& {
    if (!failed_) fatal("Expected::error called on a value");
    return error_;
  }
  E&& error() && {
    if (!failed_) fatal("Expected::error called on a value");
    return std::move(error_);
  }

  bool operator==(const Expected&) const = default;

 private:
  // Default-built while no error is held, so E needs a default constructor in this form.
  E error_{};
  bool failed_ = false;
};

template <typename T>
using Result = Expected<T, std::string>;
using Status = Expected<void, std::string>;

}  // namespace daw
