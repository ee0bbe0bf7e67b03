// Result<T>: a value or an error text. Every back-end operation answers one.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace qv {

// Carries either a value or an error text out of a function. Both Result constructors are
// implicit, so a function can simply return its value or an Error, and the caller tests the result
// before reading it. Status is the form without a value.
struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the value of a failed result throws std::logic_error with the error text; the
  // operators below go through the same check.
  T& value() & { check(); return std::get<0>(v_); }
  const T& value() const& { check(); return std::get<0>(v_); }
  T&& value() && { check(); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // Valid only on a failed result: on a success std::get throws std::bad_variant_access.
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  void check() const {
    if (!ok()) throw std::logic_error("Result holds an error: " + std::get<1>(v_).message);
  }
  std::variant<T, Error> v_;
};

// The reply of an operation that answers nothing.
struct Unit {
  bool operator==(const Unit&) const = default;
};

using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace qv
