#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::catalogue {

using ChoiceList = std::span<const std::string_view>;

// Choice names, in value order, of a Lumo or Quill row whose unit is "enum";
// none for any other row or an index past the table.
std::optional<ChoiceList> lumo_param_choices(std::size_t row);
std::optional<ChoiceList> quill_param_choices(std::size_t row);

}  // namespace korvane::catalogue
