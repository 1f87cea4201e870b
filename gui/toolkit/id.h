/*
 * An Id is a 64-bit value built by chaining with calls from root; the default value 0 means no id.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string_view>

namespace korvane::gui {

// Identity of a widget: a hash of its parent's id and some texts or numbers.
class Id {
 public:
  constexpr Id() = default;
  static constexpr Id root() { return Id(0xcbf29ce484222325ull); }
  static Id from_text(std::string_view text) { return root().with(text); }

  Id with(std::string_view text) const;
  template <std::integral T>
  Id with(T n) const {
    // Every integer is cast to 64 bits first, so with(3) and with(3u) give the same id.
    return with_number(static_cast<uint64_t>(n));
  }
  template <typename... Ts>
  Id with_all(const Ts&... parts) const {
    Id id = *this;
    ((id = id.with(parts)), ...);
    return id;
  }

  constexpr uint64_t value() const { return value_; }
  constexpr bool is_none() const { return value_ == 0; }
  constexpr bool operator==(const Id&) const = default;

 private:
  constexpr explicit Id(uint64_t v) : value_(v) {}
  Id with_number(uint64_t n) const;
  uint64_t value_ = 0;
};

}  // namespace korvane::gui

template <>
struct std::hash<korvane::gui::Id> {
  // The value is already mixed, so it serves directly as the hash.
  size_t operator()(const korvane::gui::Id& id) const noexcept { return static_cast<size_t>(id.value()); }
};
