#pragma once
// A value or a message text, the engine's way of reporting failure without
// throwing.

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace korvane {

// A failure: one plain sentence. Converts into any Result.
struct Error {
  std::string message;
};

// Holds either a T or an Error. value() requires ok(), error() requires !ok();
// breaking that stops the process rather than reading garbage.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return *checked<0>(); }
  const T& value() const& { return *checked<0>(); }
  T&& value() && { return std::move(*checked<0>()); }
  const std::string& error() const { return checked<1>()->message; }

 private:
  template <std::size_t I>
  auto* checked() {
    auto* p = std::get_if<I>(&state_);
    if (p == nullptr) std::abort();
    return p;
  }
  template <std::size_t I>
  const auto* checked() const {
    const auto* p = std::get_if<I>(&state_);
    if (p == nullptr) std::abort();
    return p;
  }

  std::variant<T, Error> state_;
};

// Success with no value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const {
    if (!failed_) std::abort();
    return error_.message;
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace korvane
