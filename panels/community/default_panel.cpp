/*
 * Builds the fallback panel description: a title label, then one knob per parameter name on a grid
 * whose column count depends on how many names there are. Knob captions come from param_caption,
 * which strips trailing unit endings, turns underscores into spaces and upper-cases the result.
 * to_upper uses the ICU case mapper and falls back to ASCII-only upper-casing whenever the mapper
 * cannot be opened or a conversion step fails.
 */
#include "panels/community/default_panel.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace korvane::panels {
namespace {

// Column count per parameter count. 0 gives 1, so the row arithmetic below never divides by zero.
// 1 to 4 give one row of that many, 5 to 8 give 4, 9 to 15 give 5, and 16 or more give 8.
std::size_t columns_for(std::size_t n) {
  if (n == 0) return 1;
  if (n <= 4) return n;
  if (n <= 8) return 4;
  if (n <= 15) return 5;
  return 8;
}

void remove_trailing(std::string_view& s, std::string_view suffix) {
  while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status) || !map) return ascii_upper(text);
  // Upper-casing can grow a text (ß gives SS): measure, then convert.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  status = U_ZERO_ERROR;
  // This first call passes no buffer, only to learn the byte count. ICU reports that as
  // U_BUFFER_OVERFLOW_ERROR, which is the expected outcome here, so only other failures fall back.
  const int32_t needed = ucasemap_utf8ToUpper(map.get(), nullptr, 0, text.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return ascii_upper(text);
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucasemap_utf8ToUpper(map.get(), out.data(), needed, text.data(), length, &status);
  if (U_FAILURE(status)) return ascii_upper(text);
  return out;
}

std::string param_caption(std::string_view name) {
  remove_trailing(name, "_db");
  remove_trailing(name, "_hz");
  remove_trailing(name, "_ms");
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return to_upper(spaced);
}

Spec default_panel_spec(std::string_view title, std::span<const std::string_view> names) {
  const std::size_t n = names.size();
  const std::size_t columns = columns_for(n);
  // Ceiling division. No names gives 0 rows, which is raised to 1 so the canvas keeps room under
  // the title. For 7 names: (7 + 3) / 4 = 2 rows.
  const std::size_t rows = std::max<std::size_t>((n + columns - 1) / columns, 1);

  Spec spec;
  // Each column is 128 wide and each row 136 tall, plus fixed margins. For 7 names: 4 columns and
  // 2 rows give 560 × 372.
  spec.size = {static_cast<float>(128 * columns + 48), static_cast<float>(136 * rows + 100)};
  spec.color = "#191b1e";
  spec.widgets.reserve(n + 1);
  spec.widgets.push_back(Label{.text = to_upper(title), .x = 28, .y = 24, .size = 22, .color = "#d9dce1", .align = {}});
  for (std::size_t i = 0; i < n; ++i) {
    Knob knob;
    knob.param = std::string(names[i]);
    knob.x = static_cast<float>(52 + 128 * (i % columns));
    knob.y = static_cast<float>(76 + 136 * (i / columns));
    knob.size = 72;
    knob.label = param_caption(names[i]);
    spec.widgets.push_back(std::move(knob));
  }
  return spec;
}

}  // namespace korvane::panels
