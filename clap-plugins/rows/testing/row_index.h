#pragma once
// Where a key stands in the plug-in rows: for making an instance of a row the shipped factory
// does not list.
#include <cstddef>
#include <string_view>

#include "clap-plugins/rows/plugin_rows.h"

namespace korvane::rows::testing {

// The number of rows when no row has the key.
inline std::size_t row_index_of(std::string_view key) {
  const auto rows = plugin_rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].key == key) return i;
  return rows.size();
}

}  // namespace korvane::rows::testing
