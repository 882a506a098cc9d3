#pragma once
// A value or an error. Failures travel as values between layers, never as exceptions.
//
// An error is a human-readable text; where a caller decides on the failure (try again, try
// something else, give up) it also carries a kind, and the caller reads the kind, never the
// text: a text is written for a person and may be reworded at any time.

#include <cassert>
#include <concepts>
#include <string>
#include <utility>
#include <variant>

namespace quire {

// A type of its own, so that Result<std::string> can tell a text value from a failure.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// An error a caller decides on. `Kind` is an enum of the layer that reports it.
template <class Kind>
struct KindedError {
  Kind kind;
  std::string text;
};

template <class Kind>
KindedError<Kind> make_error(Kind kind, std::string text) {
  return KindedError<Kind>{kind, std::move(text)};
}

template <class E>
concept ErrorType = std::same_as<decltype(E::text), std::string>;

template <class T, ErrorType E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).text;
  }
  auto kind() const requires requires(const E& e) { e.kind; }
  {
    assert(!ok());
    return std::get<1>(v_).kind;
  }
  E take_error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <ErrorType E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_.text;
  }
  auto kind() const requires requires(const E& e) { e.kind; }
  {
    assert(failed_);
    return error_.kind;
  }
  E take_error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  // Decides the state alone: an error with an empty text is still a failure.
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quire
