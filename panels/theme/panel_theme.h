#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/toolkit/context.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/style.h"

namespace korvane::panels {

namespace palette {
inline constexpr gui::Color32 accent = gui::Color32::hex(0xe3a545);
inline constexpr gui::Color32 text = gui::Color32::hex(0xd9dce1);
inline constexpr gui::Color32 text_dim = gui::Color32::hex(0x9aa0a9);
inline constexpr gui::Color32 field_bg = gui::Color32::hex(0x121315);
inline constexpr gui::Color32 panel_fill = gui::Color32::hex(0x191b1e);
inline constexpr gui::Color32 widget_fill = gui::Color32::hex(0x2a2e33);
inline constexpr gui::Color32 widget_hovered = gui::Color32::hex(0x363b42);
inline constexpr gui::Color32 widget_active = gui::Color32::hex(0x444a52);
}  // namespace palette

// Where fonts are looked for: the Windows fonts folder under WINDIR when it holds the Windows
// files, then this system's own fonts.
struct FontSearch {
  std::optional<std::filesystem::path> windir;
  std::filesystem::path system_folder = "/usr/share/fonts/truetype/dejavu";
};

// WINDIR from the environment; an empty value counts as unset.
FontSearch font_search_from_environment();

// The first name that exists in the folder as a file (not a directory).
std::optional<std::filesystem::path> pick_font_file(const std::filesystem::path& folder,
                                                    std::span<const std::string_view> names);

enum class FamilyPlace { First, Last };

// Reads the whole file and registers it; a file that cannot be read adds nothing.
bool add_system_font(gui::FontDefinitions& fonts, const std::string& name, const std::filesystem::path& path,
                     gui::FontFamily family, FamilyPlace place = FamilyPlace::First);

// "ui" and "sym" in the proportional family (sym last), "num" in the monospace one.
gui::FontDefinitions load_system_fonts(const FontSearch& search);

void setup_system_fonts(gui::Context& ctx);
void setup_system_fonts(gui::Context& ctx, const FontSearch& search);

// Writes the panels' dark theme into both the dark and the light style.
void apply_panel_theme(gui::Context& ctx);
void install_panel_theme(gui::Style& style);

}  // namespace korvane::panels
