/*
 * Holds the settings that widgets draw and lay out by: a font per text style, spacing, interaction
 * timing, and colours and shapes in Visuals. WidgetVisuals describes one widget state, and
 * WidgetsVisuals holds one for each state from noninteractive to open. A default Style has no text
 * styles, and the dark and light factories fill everything in.
 */
#pragma once

#include <map>
#include <optional>

#include "gui/toolkit/color.h"
#include "gui/toolkit/galley.h"
#include "gui/toolkit/geometry.h"
#include "gui/toolkit/shapes.h"

namespace korvane::gui {

enum class TextStyle : uint8_t { Small, Body, Monospace, Button, Heading };

struct Shadow {
  Vec2 offset;
  float blur = 0.0f;
  float spread = 0.0f;
  Color32 color;
};

struct WidgetVisuals {
  Color32 bg_fill;
  Color32 weak_bg_fill;
  Stroke bg_stroke;
  CornerRadius rounding;
  Stroke fg_stroke;
  float expansion = 0.0f;
};

struct WidgetsVisuals {
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
};

struct Selection {
  Color32 bg_fill;
  Stroke stroke;
};

struct Visuals {
  bool dark_mode = true;
  std::optional<Color32> override_text_color;
  WidgetsVisuals widgets;
  Selection selection;
  Color32 hyperlink_color;
  Color32 faint_bg_color;
  Color32 extreme_bg_color;
  Color32 text_edit_bg_color;
  Color32 code_bg_color;
  Color32 warn_fg_color;
  Color32 error_fg_color;
  CornerRadius window_rounding;
  Shadow window_shadow;
  Color32 window_fill;
  Stroke window_stroke;
  CornerRadius menu_rounding;
  Color32 panel_fill;
  Shadow popup_shadow;
  bool slider_trailing_fill = false;
  Stroke text_cursor;

  // With no override, text takes the noninteractive state's foreground stroke colour, so changing
  // that stroke also recolours plain text.
  Color32 text_color() const { return override_text_color.value_or(widgets.noninteractive.fg_stroke.color); }
};

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margin same(float m) { return {m, m, m, m}; }
};

struct Spacing {
  Vec2 item_spacing{8, 3};
  Vec2 button_padding{4, 1};
  Vec2 interact_size{40, 18};
  Margin window_margin = Margin::same(6);
  Margin menu_margin = Margin::same(6);
  float scroll_bar_width = 8.0f;
  float tooltip_width = 500.0f;
};

struct Interaction {
  float tooltip_delay = 0.5f;
  bool show_tooltips_only_when_still = true;
  bool selectable_labels = true;
};

struct Style {
  std::map<TextStyle, FontId> text_styles;
  // When set, widgets draw their text in this font.
  std::optional<FontId> override_font_id;
  Spacing spacing;
  Interaction interaction;
  Visuals visuals;
  float animation_time = 1.0f / 12.0f;

  // A missing text style yields a 12.0 proportional FontId instead of failing, so a default-built
  // Style, whose map is empty, still returns a font.
  FontId font(TextStyle s) const {
    auto it = text_styles.find(s);
    return it == text_styles.end() ? FontId{12.0f, FontFamily::Proportional} : it->second;
  }

  static Style dark();
  static Style light();
};

}  // namespace korvane::gui
