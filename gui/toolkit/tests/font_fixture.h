/*
 * Test helpers that read DejaVu font files from the system font directory into shared byte buffers
 * and register them as font definitions. One face serves the proportional family and another the
 * monospace family.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "gui/toolkit/context.h"

namespace korvane::gui::testing {

inline std::shared_ptr<const std::vector<uint8_t>> read_font(const char* file) {
  const std::filesystem::path path = std::filesystem::path("/usr/share/fonts/truetype/dejavu") / file;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop this from parsing as a function
  // declaration.
  return std::make_shared<const std::vector<uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                      std::istreambuf_iterator<char>());
}

// DejaVu Sans as the proportional family, DejaVu Sans Mono as the monospace one.
inline FontDefinitions dejavu_fonts() {
  FontDefinitions defs;
  defs.font_data["ui"] = FontData{read_font("DejaVuSans.ttf"), 0};
  defs.font_data["num"] = FontData{read_font("DejaVuSansMono.ttf"), 0};
  defs.families[FontFamily::Proportional] = {"ui"};
  defs.families[FontFamily::Monospace] = {"num"};
  return defs;
}

}  // namespace korvane::gui::testing
