#pragma once
// A value or the sentence that says why there is none.
#include <optional>
#include <string>
#include <utility>

namespace korvane::assets {

template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;

    static Result success(T v) { return Result{std::move(v), {}}; }
    static Result failure(std::string message) { return Result{std::nullopt, std::move(message)}; }
    bool ok() const { return value.has_value(); }
};

}  // namespace korvane::assets
