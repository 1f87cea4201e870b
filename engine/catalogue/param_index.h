#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane::catalogue {

// Row position of a parameter name in the Lumo and Quill tables. The name map
// is built once per process on first use (callers warm it on the main thread).
std::optional<std::size_t> lumo_param_index(std::string_view name);
std::optional<std::size_t> quill_param_index(std::string_view name);

}  // namespace korvane::catalogue
