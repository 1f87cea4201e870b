/*
 * Builds the two stock styles. dark sets the text styles, every widget state and every visual
 * colour explicitly. light starts from dark and overwrites only the noninteractive, inactive,
 * hovered and active states, the window and panel fills, and the extreme and text-edit
 * backgrounds. Everything else keeps dark's values, including the open state, selection, shadows,
 * hyperlink, code and warning colours.
 */
#include "gui/toolkit/style.h"

namespace korvane::gui {
namespace {

// Reaches both styles through dark. A text style missing from this map falls back to Style::font's
// default.
std::map<TextStyle, FontId> default_text_styles() {
  return {
      {TextStyle::Small, {9.0f, FontFamily::Proportional}},
      {TextStyle::Body, {12.5f, FontFamily::Proportional}},
      {TextStyle::Monospace, {12.0f, FontFamily::Monospace}},
      {TextStyle::Button, {12.5f, FontFamily::Proportional}},
      {TextStyle::Heading, {18.0f, FontFamily::Proportional}},
  };
}

// Fill and weak fill get the same colour, and every state gets rounding 2. Expansion is 1 for
// hovered and active and 0 for the other states.
WidgetVisuals widget(uint32_t fill, Stroke bg, Stroke fg, float expansion) {
  return {Color32::hex(fill), Color32::hex(fill), bg, CornerRadius(2.0f), fg, expansion};
}

}  // namespace

Style Style::dark() {
  Style s;
  s.text_styles = default_text_styles();
  Visuals& v = s.visuals;
  v.dark_mode = true;
  v.widgets.noninteractive = widget(0x1b1b1b, {1, Color32::hex(0x3c3c3c)}, {1, Color32::hex(0x8c8c8c)}, 0);
  v.widgets.inactive = widget(0x3c3c3c, {}, {1, Color32::hex(0xb4b4b4)}, 0);
  v.widgets.hovered = widget(0x464646, {1, Color32::hex(0x969696)}, {1.5f, Color32::hex(0xf0f0f0)}, 1);
  v.widgets.active = widget(0x373737, {1, colors::white}, {2, colors::white}, 1);
  v.widgets.open = widget(0x2d2d2d, {1, Color32::hex(0x3c3c3c)}, {1, Color32::hex(0xd2d2d2)}, 0);
  v.selection = {Color32::hex(0x00365c), {1, Color32::hex(0xc0deff)}};
  v.hyperlink_color = Color32::hex(0x5aaaff);
  v.faint_bg_color = Color32::hex(0x050505);
  v.extreme_bg_color = Color32::hex(0x0a0a0a);
  // This copies the value, so a later change to extreme_bg_color does not carry over; that is why
  // light sets both fields.
  v.text_edit_bg_color = v.extreme_bg_color;
  v.code_bg_color = Color32::hex(0x404040);
  v.warn_fg_color = Color32::hex(0xffa000);
  v.error_fg_color = Color32::hex(0xff0000);
  v.window_rounding = CornerRadius(6);
  // Shadow fields in order: offset (10, 20), blur 15, spread 0, then colour.
  v.window_shadow = {{10, 20}, 15, 0, Color32::black_alpha(96)};
  v.window_fill = Color32::hex(0x1b1b1b);
  v.window_stroke = {1, Color32::hex(0x3c3c3c)};
  v.menu_rounding = CornerRadius(6);
  v.panel_fill = Color32::hex(0x1b1b1b);
  v.popup_shadow = {{6, 10}, 8, 0, Color32::black_alpha(96)};
  v.text_cursor = {2, Color32::hex(0xc0deff)};
  return s;
}

Style Style::light() {
  // Starting from dark carries over the text styles, rounding, shadows and every colour not set
  // below.
  Style s = dark();
  Visuals& v = s.visuals;
  v.dark_mode = false;
  v.widgets.noninteractive = widget(0xf8f8f8, {1, Color32::hex(0xbebebe)}, {1, Color32::hex(0x505050)}, 0);
  v.widgets.inactive = widget(0xe6e6e6, {}, {1, Color32::hex(0x3c3c3c)}, 0);
  v.widgets.hovered = widget(0xdcdcdc, {1, Color32::hex(0x696969)}, {1.5f, colors::black}, 1);
  v.widgets.active = widget(0xa5a5a5, {1, colors::black}, {2, colors::black}, 1);
  v.window_fill = Color32::hex(0xf8f8f8);
  v.panel_fill = Color32::hex(0xf8f8f8);
  v.extreme_bg_color = colors::white;
  v.text_edit_bg_color = colors::white;
  return s;
}

}  // namespace korvane::gui
