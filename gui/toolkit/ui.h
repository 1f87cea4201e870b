#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/toolkit/context.h"
#include "gui/toolkit/painter.h"
#include "gui/toolkit/response.h"
#include "gui/toolkit/style.h"

namespace korvane::gui {

// A region of the screen to place widgets in: an id, a maximal rectangle, a clip, a layer, a style
// and a top-to-bottom cursor for the few widgets that lay themselves out.
class Ui {
 public:
  Ui(Context& ctx, Id id, Rect max_rect, Rect clip, Layer layer, std::shared_ptr<const Style> style);

  Context& ctx() const { return *ctx_; }
  Id id() const { return id_; }
  Rect max_rect() const { return max_rect_; }
  Rect clip_rect() const { return clip_; }
  void set_clip_rect(Rect clip) { clip_ = clip; }
  Layer layer() const { return layer_; }
  const Style& style() const { return *style_; }
  // Changes this Ui's own copy; the context's style and other Uis keep theirs.
  Style& style_mut();
  const InputState& input() const { return ctx_->input(); }

  Painter painter() const;
  Painter painter_at(Rect rect) const;
  // A child region; its id is this id with the salt (or a counter when none is given).
  Ui child(Rect max_rect);
  Ui child(Rect max_rect, Id id) const;

  Response interact(Rect rect, Id id, Sense sense) const;
  Id next_auto_id();

  Vec2 cursor() const { return cursor_; }
  float available_width() const { return max_rect_.max.x - cursor_.x; }
  Rect allocate_exact_size(Vec2 size);
  Rect min_rect() const { return used_; }

  Response label(std::string_view text);
  // A full-width line that looks selected when selected and lights up when hovered.
  Response selectable_label(bool selected, std::string_view text);

 private:
  Context* ctx_;
  Id id_;
  Rect max_rect_;
  Rect clip_;
  Layer layer_;
  std::shared_ptr<const Style> style_;
  Vec2 cursor_;
  Rect used_;
  uint64_t auto_id_ = 0;
  uint64_t children_ = 0;
};

// A number shown as text that drags to change and edits as text after a click.
struct DragValueSpec {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  // Value units per point of pointer movement (right and up increase).
  double speed = 1.0;
  std::function<std::string(double)> format;
  // Typed text back to a value; none leaves the value unchanged.
  std::function<std::optional<double>(std::string_view)> parse;
};

// Edits value in place. Click: text editing with the text selected; Enter or focus loss commits,
// Escape cancels. The look follows the Ui's widget visuals, spacing and font override.
Response drag_value(Ui& ui, Rect rect, Id id, double& value, const DragValueSpec& spec);

// A menu-style popup under the widget while memory says it is open; closed by a click anywhere
// (inside included, after the contents ran, so their clicks count) other than on the widget,
// or by Escape. Returns whether it was shown.
bool popup_below_widget(Ui& ui, Id popup_id, const Response& widget, const std::function<void(Ui&)>& contents);

}  // namespace korvane::gui
