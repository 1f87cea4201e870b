/*
 * Builds font definitions from font files found on disk and writes the panels' dark styling into
 * the toolkit's styles. For each font row it tries the Windows fonts folder first, when WINDIR is
 * set, and then one file in the system folder. It reads the chosen file whole and adds its name to
 * the front or back of a family list. setup_system_fonts installs the fonts before the theme, and
 * the theme goes into both the dark and the light style.
 */
#include "panels/theme/panel_theme.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace korvane::panels {
namespace {

using gui::Color32;
using gui::FontFamily;
using gui::Stroke;

// name keys both font_data and the family lists. Empty entries in windows_files are padding that
// find_font skips.
struct FontChoice {
  const char* name;
  FontFamily family;
  FamilyPlace place;
  std::array<std::string_view, 3> windows_files;
  std::string_view system_file;
};

// One row per registered font: the Windows files in order, then this system's stand-in.
const std::array<FontChoice, 3> kFonts = {{
    {"ui", FontFamily::Proportional, FamilyPlace::First, {"SegUIVar.ttf", "segoeui.ttf", ""}, "DejaVuSans.ttf"},
    {"num", FontFamily::Monospace, FamilyPlace::First, {"consola.ttf", "CascadiaMono.ttf", "cour.ttf"},
     "DejaVuSansMono.ttf"},
    {"sym", FontFamily::Proportional, FamilyPlace::Last, {"seguisym.ttf", "", ""}, "DejaVuSans.ttf"},
}};

std::optional<std::filesystem::path> find_font(const FontSearch& search, const FontChoice& choice) {
  if (search.windir) {
    std::vector<std::string_view> names;
    for (std::string_view n : choice.windows_files)
      if (!n.empty()) names.push_back(n);
    // The Windows files are tried in array order. Only when none exists does the search move on to
    // the system folder.
    if (auto p = pick_font_file(*search.windir / "Fonts", names)) return p;
  }
  // An empty system folder means there is no fallback, and this font is left out.
  if (search.system_folder.empty()) return std::nullopt;
  const std::string_view system[] = {choice.system_file};
  return pick_font_file(search.system_folder, system);
}

gui::WidgetVisuals widget(uint32_t fill, Stroke bg, Stroke fg, float expansion) {
  // The fill colour is passed for both of the first two fields, and every widget state gets a
  // corner radius of 3.
  return {Color32::hex(fill), Color32::hex(fill), bg, gui::CornerRadius(3.0f), fg, expansion};
}

}  // namespace

FontSearch font_search_from_environment() {
  FontSearch search;
  if (const char* w = std::getenv("WINDIR"); w && *w) search.windir = std::filesystem::path(w);
  return search;
}

std::optional<std::filesystem::path> pick_font_file(const std::filesystem::path& folder,
                                                    std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const std::filesystem::path p = folder / name;
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path count as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

bool add_system_font(gui::FontDefinitions& fonts, const std::string& name, const std::filesystem::path& path,
                     FontFamily family, FamilyPlace place) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The extra parentheses keep the declaration from being parsed as a function declaration.
  auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                      std::istreambuf_iterator<char>());
  // An empty file, or a read error, registers nothing.
  if (in.bad() || bytes->empty()) return false;
  // A second font under the same name replaces the earlier data, but its name is listed again in
  // the family.
  fonts.font_data[name] = gui::FontData{std::move(bytes), 0};
  auto& list = fonts.families[family];
  if (place == FamilyPlace::First) {
    // First puts the name ahead of any names already listed for the family.
    list.insert(list.begin(), name);
  } else {
    list.push_back(name);
  }
  return true;
}

gui::FontDefinitions load_system_fonts(const FontSearch& search) {
  gui::FontDefinitions fonts;
  // Both families start as empty lists, so they list only fonts loaded here.
  fonts.families[FontFamily::Proportional] = {};
  fonts.families[FontFamily::Monospace] = {};
  for (const FontChoice& choice : kFonts)
    if (auto path = find_font(search, choice)) add_system_font(fonts, choice.name, *path, choice.family, choice.place);
  return fonts;
}

void setup_system_fonts(gui::Context& ctx) { setup_system_fonts(ctx, font_search_from_environment()); }

void setup_system_fonts(gui::Context& ctx, const FontSearch& search) {
  ctx.set_fonts(load_system_fonts(search));
  apply_panel_theme(ctx);
}

void apply_panel_theme(gui::Context& ctx) {
  // Writing the same dark theme into both styles keeps the panels' look unchanged whichever theme
  // the toolkit selects.
  install_panel_theme(ctx.style_of_mut(gui::Theme::Dark));
  install_panel_theme(ctx.style_of_mut(gui::Theme::Light));
}

void install_panel_theme(gui::Style& style) {
  using gui::TextStyle;
  style.text_styles = {
      {TextStyle::Heading, {15.0f, FontFamily::Proportional}},
      {TextStyle::Body, {12.0f, FontFamily::Proportional}},
      {TextStyle::Button, {11.5f, FontFamily::Proportional}},
      {TextStyle::Small, {10.0f, FontFamily::Proportional}},
      {TextStyle::Monospace, {11.0f, FontFamily::Monospace}},
  };
  gui::Spacing& sp = style.spacing;
  sp.item_spacing = {6, 4};
  sp.button_padding = {8, 3};
  sp.interact_size = {28, 20};
  sp.window_margin = gui::Margin::same(8);
  sp.menu_margin = gui::Margin::same(5);
  sp.scroll_bar_width = 7;
  style.interaction.tooltip_delay = 0.45f;
  style.interaction.show_tooltips_only_when_still = true;
  style.interaction.selectable_labels = false;
  style.animation_time = 0.08f;

  gui::Visuals& v = style.visuals;
  v.dark_mode = true;
  // This is the same colour as palette::text.
  v.override_text_color = Color32::hex(0xd9dce1);
  v.text_edit_bg_color = Color32::hex(0x121315);
  v.selection = {Color32::hex(0x5a4828), {1, palette::accent}};
  v.hyperlink_color = palette::accent;
  v.faint_bg_color = Color32::hex(0x202327);
  v.extreme_bg_color = Color32::hex(0x121315);
  v.code_bg_color = Color32::hex(0x121315);
  v.warn_fg_color = Color32::hex(0xd9b83c);
  v.error_fg_color = Color32::hex(0xe06a5e);
  v.window_rounding = gui::CornerRadius(5);
  v.window_fill = Color32::hex(0x202327);
  v.window_stroke = {1, Color32::hex(0x3a3f46)};
  v.window_shadow = {{0, 6}, 18, 0, Color32::black_alpha(140)};
  v.menu_rounding = gui::CornerRadius(5);
  v.panel_fill = Color32::hex(0x191b1e);
  v.popup_shadow = {{0, 4}, 12, 0, Color32::black_alpha(110)};
  v.slider_trailing_fill = true;

  gui::WidgetsVisuals& w = v.widgets;
  // The noninteractive and open states keep their current expansion, and the other states get 0.
  w.noninteractive = widget(0x191b1e, {1, Color32::hex(0x2c3035)}, {1, Color32::hex(0x9aa0a9)}, w.noninteractive.expansion);
  w.inactive = widget(0x2a2e33, {}, {1, Color32::hex(0xd9dce1)}, 0);
  w.hovered = widget(0x363b42, {}, {1, gui::colors::white}, 0);
  w.active = widget(0x444a52, {}, {1, gui::colors::white}, 0);
  w.open = widget(0x363b42, {}, {1, gui::colors::white}, w.open.expansion);
}

}  // namespace korvane::panels
