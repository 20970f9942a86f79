#pragma once
// Errors are values: a lower-case message and an optional cause.
// A chain prints as "msg: cause: cause".

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace sk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  template <typename... A>
  static Error format(fmt::format_string<A...> f, A&&... args) {
    return Error(fmt::format(f, std::forward<A>(args)...));
  }

  const std::string& message() const { return message_; }
  // The error this one wraps, or null.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain.
  const Error& root() const;

  // This error wrapped by a message of the caller's ("writing {}").
  Error wrap(std::string message) const& { return Error(std::move(message), *this); }
  Error wrap(std::string message) && { return Error(std::move(message), std::move(*this)); }

  // "msg: cause: cause".
  std::string to_string() const;

  friend bool operator==(const Error& a, const Error& b);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// A value or an error. Expected failures travel as values, never as exceptions.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : e_(std::make_unique<Error>(std::move(e))) {}
  Result(const Result& o) : e_(o.e_ ? std::make_unique<Error>(*o.e_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(const Result& o) {
    e_ = o.e_ ? std::make_unique<Error>(*o.e_) : nullptr;
    return *this;
  }
  Result& operator=(Result&&) noexcept = default;

  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::unique_ptr<Error> e_;
};

using Status = Result<void>;

}  // namespace sk

#define SK_CONCAT_INNER(a, b) a##b
#define SK_CONCAT(a, b) SK_CONCAT_INNER(a, b)

// SK_TRY(auto x, expr): return the error of expr, else bind its value.
#define SK_TRY(decl, expr)                                            \
  auto SK_CONCAT(sk_try_, __LINE__) = (expr);                         \
  if (!SK_CONCAT(sk_try_, __LINE__)) return std::move(SK_CONCAT(sk_try_, __LINE__)).error(); \
  decl = std::move(SK_CONCAT(sk_try_, __LINE__)).value()

// SK_CHECK(expr): return the error of an expression whose value is not needed.
#define SK_CHECK(expr)                                               \
  do {                                                               \
    auto sk_check_r = (expr);                                        \
    if (!sk_check_r) return std::move(sk_check_r).error();           \
  } while (0)

template <>
struct fmt::formatter<sk::Error> : fmt::formatter<std::string> {
  auto format(const sk::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
