// base/ (glv_base): errors, JSON, text and case folding, without I/O; every library uses it.
//
// Error values and Result<T>: how every fallible operation of the updater reports failure.
// An error is its message, exactly as it reaches the result document, plus optionally the
// error that caused it. There are no codes and no kinds.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace glv {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that keeps `cause` as the reason behind `message`.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Success, or one error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }
  // Marks a status as deliberately not looked at (clean-up steps whose errors are ignored).
  void Ignore() const {}

 private:
  std::optional<Error> error_;
};

inline Status OkStatus() { return Status(); }

// A value, or one error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  Result(Status status) : v_(std::in_place_index<1>, status.error()) {}  // NOLINT: must be failed

  bool ok() const { return v_.index() == 0; }
  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  Status status() const { return ok() ? Status() : Status(error()); }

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
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace glv

#define GLV_CONCAT_INNER(a, b) a##b
#define GLV_CONCAT(a, b) GLV_CONCAT_INNER(a, b)

// Returns the error of a failed Status (or Result) from the enclosing function.
#define GLV_TRY(expr)                                          \
  do {                                                         \
    auto glv_try_status_ = (expr);                             \
    if (!glv_try_status_.ok()) return glv_try_status_.error(); \
  } while (0)

// `GLV_ASSIGN_OR_RETURN(auto x, Compute());` binds the value or returns the error.
#define GLV_ASSIGN_OR_RETURN(lhs, expr) \
  GLV_ASSIGN_OR_RETURN_IMPL(GLV_CONCAT(glv_result_, __LINE__), lhs, expr)
#define GLV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.error();              \
  lhs = std::move(tmp).value()
