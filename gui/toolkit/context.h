#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/fonts.h"
#include "gui/toolkit/input.h"
#include "gui/toolkit/input_state.h"
#include "gui/toolkit/memory.h"
#include "gui/toolkit/mesh.h"
#include "gui/toolkit/output.h"
#include "gui/toolkit/painter.h"
#include "gui/toolkit/response.h"
#include "gui/toolkit/style.h"
#include "gui/toolkit/tessellator.h"
#include "gui/toolkit/texture.h"

namespace korvane::gui {

class Ui;

// One editor's toolkit state. Frames run as begin_frame, building the UI, end_frame.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void begin_frame(RawInput input);
  FullOutput end_frame();
  // A frame whose UI is built by the function on a root Ui over the whole screen.
  FullOutput run(RawInput input, const std::function<void(Ui&)>& build);

  const InputState& input() const { return input_; }
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  Fonts& fonts() { return fonts_; }
  void set_fonts(FontDefinitions definitions);
  TextureManager& textures() { return textures_; }
  TextureHandle load_texture(std::string name, ColorImage image, TextureOptions options);

  // The style of the theme the frame follows.
  const Style& style() const;
  Style& style_mut();
  const Style& style_of(Theme theme) const;
  Style& style_of_mut(Theme theme);
  Theme theme() const { return theme_; }

  Rect screen_rect() const { return input_.screen_rect; }
  float pixels_per_point() const { return input_.pixels_per_point; }
  Painter layer_painter(Layer layer) const;
  const std::vector<ClippedShape>& shapes(Layer layer) const;
  std::vector<ClippedShape>& shapes_mut(Layer layer);

  // Registers a widget for this frame and says what the pointer and keyboard did to it.
  Response interact(Rect rect, Rect clip, Layer layer, Id id, Sense sense);
  bool is_being_dragged(Id id) const;
  std::optional<Id> active_id() const { return active_; }

  void set_cursor_icon(CursorIcon icon) { cursor_ = icon; }
  void request_repaint() { repaint_ = true; }
  bool wants_keyboard_input() const { return memory_.focused().has_value(); }
  // Tooltip of the widget, shown once the pointer rested long enough (called by on_hover_text).
  void show_tooltip_text(const Response& response, std::string_view text);

  std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point);
  int frame_number() const { return frame_; }

 private:
  struct WidgetRecord {
    Id id;
    Rect rect;
    Layer layer;
  };
  std::optional<Id> top_widget_at(Vec2 pos) const;
  void apply_events(const RawInput& raw);

  InputState input_;
  Memory memory_;
  Fonts fonts_;
  TextureManager textures_;
  Style dark_;
  Style light_;
  Theme theme_ = Theme::Dark;
  std::vector<ClippedShape> layers_[kLayerCount];
  std::vector<WidgetRecord> widgets_;
  std::vector<WidgetRecord> prev_widgets_;
  std::optional<Id> hover_top_;
  std::optional<Id> press_top_;
  std::optional<Id> active_;
  bool active_dragging_ = false;
  bool active_seen_ = false;
  CursorIcon cursor_ = CursorIcon::Default;
  bool repaint_ = false;
  bool tooltip_shown_ = false;
  bool had_frame_ = false;
  double prev_time_ = 0.0;
  int frame_ = 0;
};

}  // namespace korvane::gui
