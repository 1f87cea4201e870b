/*
 * Implements the per-frame toolkit core. begin_frame folds the raw events into pointer state.
 * interact registers each widget and decides hover, press, drag and click. end_frame releases
 * stale pointer capture, drops focus from widgets that vanished, and hands over the painted
 * shapes. Hit testing uses the widget rectangles recorded in the previous frame, so which widget
 * is on top at a point is judged one frame late. One active id holds pointer capture from press to
 * release. Memory keeps keyboard focus and the ids that lost it this frame.
 */
#include "gui/toolkit/context.h"

#include <algorithm>

#include "gui/toolkit/ui.h"

namespace korvane::gui {

// Only presses count; a release of the same key in this frame's events is ignored.
bool InputState::key_pressed(Key key) const {
  for (const Event& e : events)
    if (const auto* k = std::get_if<event::Key>(&e); k && k->key == key && k->pressed) return true;
  return false;
}

void Memory::request_focus(Id id) {
  // Moving focus to a different id records the old holder as lost. Asking again for the id that
  // already has focus records nothing.
  if (focus_ && *focus_ != id) lost_focus_.push_back(*focus_);
  focus_ = id;
}

void Memory::surrender_focus(Id id) {
  // Only the current holder can give focus away; any other id is a no-op.
  if (focus_ && *focus_ == id) {
    focus_.reset();
    lost_focus_.push_back(id);
  }
}

bool Memory::lost_focus(Id id) const {
  return std::find(lost_focus_.begin(), lost_focus_.end(), id) != lost_focus_.end();
}

void Memory::toggle_popup(Id id) {
  if (is_popup_open(id)) {
    close_popup();
  } else {
    open_popup(id);
  }
}

Context::Context() : dark_(Style::dark()), light_(Style::light()) {}
Context::~Context() = default;

void Context::set_fonts(FontDefinitions definitions) { fonts_.set_definitions(std::move(definitions)); }

TextureHandle Context::load_texture(std::string name, ColorImage image, TextureOptions options) {
  return textures_.load(std::move(name), std::move(image), options);
}

// The frame's theme picks which of the two owned styles is read or edited.
const Style& Context::style() const { return theme_ == Theme::Dark ? dark_ : light_; }
Style& Context::style_mut() { return theme_ == Theme::Dark ? dark_ : light_; }
const Style& Context::style_of(Theme theme) const { return theme == Theme::Dark ? dark_ : light_; }
Style& Context::style_of_mut(Theme theme) { return theme == Theme::Dark ? dark_ : light_; }

Painter Context::layer_painter(Layer layer) const {
  return Painter(const_cast<Context&>(*this), layer, input_.screen_rect);
}

const std::vector<ClippedShape>& Context::shapes(Layer layer) const { return layers_[static_cast<int>(layer)]; }
std::vector<ClippedShape>& Context::shapes_mut(Layer layer) { return layers_[static_cast<int>(layer)]; }

void Context::apply_events(const RawInput& raw) {
  PointerState& p = input_.pointer;
  // Edge flags and deltas are reset for each frame. Held buttons, positions and press history
  // carry over.
  for (int b = 0; b < kPointerButtons; ++b) p.pressed[b] = p.released[b] = false;
  p.delta = {};
  input_.scroll_delta = {};
  const double now = input_.time;
  // The first known position only stamps the move time. Later positions add to delta and restamp
  // only when the pointer really moved. Straying beyond kMaxClickDistance from the press origin
  // while primary is held marks the press as moved.
  auto moved_to = [&](Vec2 pos) {
    if (p.latest_pos && !(*p.latest_pos == pos)) {
      p.delta += pos - *p.latest_pos;
      p.last_move_time = now;
    } else if (!p.latest_pos) {
      p.last_move_time = now;
    }
    p.latest_pos = pos;
    if (p.down[0] && p.press_origin && (pos - *p.press_origin).length() > kMaxClickDistance) p.press_moved = true;
  };
  for (const Event& e : raw.events) {
    if (const auto* m = std::get_if<event::PointerMoved>(&e)) {
      moved_to(m->pos);
    } else if (const auto* b = std::get_if<event::PointerButton>(&e)) {
      // A button event's position is applied first, so delta and press_moved include it.
      moved_to(b->pos);
      input_.modifiers = b->modifiers;
      const int i = static_cast<int>(b->button);
      if (b->pressed) {
        p.down[i] = true;
        p.pressed[i] = true;
        p.button_origin[i] = b->pos;
        if (b->button == PointerButton::Primary) {
          p.press_origin = b->pos;
          p.press_start_time = now;
          p.press_moved = false;
          // A primary press is a double when it comes within kMaxDoubleClickDelay and
          // kMaxClickDistance of the previous primary press.
          p.press_is_double = now - p.last_press_time < kMaxDoubleClickDelay && p.last_press_pos &&
                              (b->pos - *p.last_press_pos).length() <= kMaxClickDistance;
          // A third press starts a new pair.
          p.last_press_time = p.press_is_double ? -1e9 : now;
          p.last_press_pos = b->pos;
        }
      } else {
        p.down[i] = false;
        p.released[i] = true;
      }
    } else if (std::holds_alternative<event::PointerGone>(e)) {
      p.latest_pos.reset();
    } else if (const auto* w = std::get_if<event::MouseWheel>(&e)) {
      // Line units scale by 50 points and page units by the screen height; any other unit is taken
      // as it is. For example, 2 lines scroll 100.
      const float unit = w->unit == WheelUnit::Line ? 50.0f
                         : w->unit == WheelUnit::Page ? input_.screen_rect.height()
                                                      : 1.0f;
      input_.scroll_delta += w->delta * unit;
      input_.modifiers = w->modifiers;
    } else if (const auto* mc = std::get_if<event::ModifiersChanged>(&e)) {
      input_.modifiers = mc->modifiers;
    } else if (const auto* k = std::get_if<event::Key>(&e)) {
      input_.modifiers = k->modifiers;
    } else if (const auto* f = std::get_if<event::WindowFocused>(&e)) {
      input_.focused = f->focused;
    }
  }
  // A primary press held longer than kMaxClickDuration counts as moved. It can then no longer
  // click, and click-and-drag widgets start dragging.
  if (p.down[0] && now - p.press_start_time > kMaxClickDuration) p.press_moved = true;
}

// Among last frame's widgets with a positive rect containing pos, the highest layer wins. Because
// of >=, a tie goes to the widget registered later.
std::optional<Id> Context::top_widget_at(Vec2 pos) const {
  std::optional<Id> best;
  int best_layer = -1;
  for (const WidgetRecord& w : prev_widgets_) {
    if (!w.rect.is_positive() || !w.rect.contains(pos)) continue;
    const int layer = static_cast<int>(w.layer);
    if (layer >= best_layer) {
      best = w.id;
      best_layer = layer;
    }
  }
  return best;
}

void Context::begin_frame(RawInput raw) {
  theme_ = raw.system_theme;
  input_.screen_rect = raw.screen_rect;
  input_.pixels_per_point = raw.pixels_per_point > 0.0f ? raw.pixels_per_point : 1.0f;
  input_.max_texture_side = raw.max_texture_side;
  input_.time = raw.time;
  // The first frame uses predicted_dt. Later frames use the measured gap, clamped to 0 to 1
  // seconds.
  input_.dt = had_frame_ ? static_cast<float>(std::clamp(raw.time - prev_time_, 0.0, 1.0)) : raw.predicted_dt;
  prev_time_ = raw.time;
  had_frame_ = true;
  input_.focused = raw.focused;
  // apply_events reads raw.events, so it must run before they are moved into input_.events, which
  // key_pressed reads.
  apply_events(raw);
  input_.events = std::move(raw.events);
  fonts_.set_pixels_per_point(input_.pixels_per_point);
  fonts_.set_max_texture_side(input_.max_texture_side);

  for (auto& layer : layers_) layer.clear();
  // Last frame's widgets become the hit-test source, and widgets_ refills during this frame.
  prev_widgets_.swap(widgets_);
  widgets_.clear();
  const PointerState& p = input_.pointer;
  // Both tops are computed once here, so every interact call this frame compares against the same
  // winners.
  hover_top_ = p.latest_pos ? top_widget_at(*p.latest_pos) : std::nullopt;
  press_top_ = p.pressed[0] && p.press_origin ? top_widget_at(*p.press_origin) : std::nullopt;

  memory_.lost_focus_.clear();
  // lost_focus_ was cleared first, so a loss here shows this frame. A press outside the focused
  // widget's last rect, or a focused widget missing from last frame, drops focus.
  if (p.pressed[0] && memory_.focus_ && p.press_origin) {
    const Id focus = *memory_.focus_;
    const auto it = std::find_if(prev_widgets_.begin(), prev_widgets_.end(),
                                 [focus](const WidgetRecord& w) { return w.id == focus; });
    if (it == prev_widgets_.end() || !it->rect.contains(*p.press_origin)) memory_.surrender_focus(focus);
  }
  cursor_ = CursorIcon::Default;
  repaint_ = false;
  tooltip_shown_ = false;
  // interact sets this when the capture holder registers. If it stays false, end_frame releases
  // the capture.
  active_seen_ = false;
  ++frame_;
}

Response Context::interact(Rect rect, Rect clip, Layer layer, Id id, Sense sense) {
  // Hit tests use only the clipped part of the widget, while the Response still reports the full
  // rect.
  const Rect visible = rect.intersect(clip);
  widgets_.push_back({id, visible, layer});
  Response r;
  r.ctx = this;
  r.id = id;
  r.rect = rect;
  r.interact_rect = visible;
  r.sense = sense;
  r.layer = layer;

  const PointerState& p = input_.pointer;
  // Whatever was on top at that point last frame takes the pointer.
  auto blocked_by = [id](const std::optional<Id>& top) { return top && *top != id; };
  r.contains_pointer_ = p.latest_pos && visible.is_positive() && visible.contains(*p.latest_pos);
  // While another widget holds capture, no other widget can be hovered.
  const bool free = !active_ || *active_ == id;
  r.hovered_ = r.contains_pointer_ && !blocked_by(hover_top_) && free;

  // Capture goes to a sensing widget whose visible rect held the press origin and that was on top
  // there. It cannot take capture from a holder already seen this frame.
  if (sense.interactive() && p.pressed[0] && p.press_origin && visible.is_positive() &&
      visible.contains(*p.press_origin) && !blocked_by(press_top_) && (!active_ || !active_seen_)) {
    active_ = id;
    active_dragging_ = false;
    // Drag-only widgets start dragging on press. Widgets that also click wait until press_moved is
    // set.
    if (sense.drag && !sense.click) {
      active_dragging_ = true;
      r.drag_started_ = true;
    }
  }
  if (active_ && *active_ == id) {
    active_seen_ = true;
    // The capture holder counts as hovered whenever the pointer is inside it, even if another
    // widget is on top.
    r.hovered_ = r.contains_pointer_;
    if (sense.drag && !active_dragging_ && p.down[0] && p.press_moved) {
      active_dragging_ = true;
      r.drag_started_ = true;
    }
    // On the release frame, dragged_ is false but drag_stopped_ is set and the last delta is still
    // given.
    if (active_dragging_ && (p.down[0] || p.released[0])) {
      r.dragged_ = p.down[0];
      r.drag_delta_ = p.delta;
      if (p.released[0]) r.drag_stopped_ = true;
    }
    if (p.released[0] && !active_dragging_ && sense.click) {
      // A release counts as a click over the widget, or when the pointer position is unknown
      // because it left the window.
      r.clicked_[0] = r.contains_pointer_ || !p.latest_pos;
      r.double_clicked_ = r.clicked_[0] && p.press_is_double;
    }
    if (r.dragged_) request_repaint();
  }
  if (sense.click && r.hovered_) {
    // Other buttons click without capture: the button is released while hovered, and its press
    // began inside the visible rect.
    for (int b = 1; b < kPointerButtons; ++b)
      if (p.released[b] && p.button_origin[b] && visible.contains(*p.button_origin[b])) r.clicked_[b] = true;
  }
  r.has_focus_ = memory_.has_focus(id);
  r.lost_focus_ = memory_.lost_focus(id);
  // A focused widget that senses clicks but not focus treats Enter or Space as a primary click.
  if (r.has_focus_ && sense.click && !sense.focusable &&
      (input_.key_pressed(Key::Enter) || input_.key_pressed(Key::Space))) {
    r.clicked_[0] = true;
  }
  return r;
}

bool Context::is_being_dragged(Id id) const { return active_ && *active_ == id && active_dragging_; }

void Response::request_focus() const {
  if (ctx) ctx->memory().request_focus(id);
}
void Response::surrender_focus() const {
  if (ctx) ctx->memory().surrender_focus(id);
}
const Response& Response::on_hover_text(std::string_view text) const {
  if (ctx) ctx->show_tooltip_text(*this, text);
  return *this;
}
std::optional<Vec2> Response::interact_pointer_pos() const {
  // A position is given only while hovered, while dragging, or on the frame a drag stops.
  if (!ctx || !(hovered_ || dragged_ || drag_stopped_)) return std::nullopt;
  return ctx->input().pointer.latest_pos;
}
Response Response::union_with(const Response& o) const {
  // Rects are merged and flags are ORed, while ctx, id, sense and layer come from this response.
  Response r = *this;
  r.rect = rect.union_with(o.rect);
  r.interact_rect = interact_rect.union_with(o.interact_rect);
  r.hovered_ |= o.hovered_;
  r.contains_pointer_ |= o.contains_pointer_;
  for (int b = 0; b < kPointerButtons; ++b) r.clicked_[b] |= o.clicked_[b];
  r.double_clicked_ |= o.double_clicked_;
  r.dragged_ |= o.dragged_;
  r.drag_started_ |= o.drag_started_;
  r.drag_stopped_ |= o.drag_stopped_;
  r.has_focus_ |= o.has_focus_;
  r.lost_focus_ |= o.lost_focus_;
  r.changed_ |= o.changed_;
  return r;
}

namespace {

void paint_shadow(const Painter& painter, Rect rect, CornerRadius rounding, const Shadow& shadow) {
  // A fully transparent shadow is skipped. Otherwise the rect is offset, grown by spread, and
  // blurred by blur_width.
  if (shadow.color.is_transparent()) return;
  RectShape s;
  s.rect = rect.translate(shadow.offset).expand(shadow.spread);
  s.rounding = rounding;
  s.fill = shadow.color;
  s.blur_width = shadow.blur;
  painter.add(s);
}

}  // namespace

void Context::show_tooltip_text(const Response& response, std::string_view text) {
  const PointerState& p = input_.pointer;
  // At most one tooltip per frame. None shows during a drag, while any button is held, or when the
  // pointer position is unknown.
  if (tooltip_shown_ || !response.hovered_ || response.dragged_ || p.any_down() || !p.latest_pos) return;
  const Style& st = style();
  // Until the pointer has rested for tooltip_delay, this asks for a repaint so a later frame can
  // show the tooltip without new input.
  if (input_.time - p.last_move_time < st.interaction.tooltip_delay) {
    request_repaint();
    return;
  }
  tooltip_shown_ = true;
  const Margin m = st.spacing.menu_margin;
  auto galley = fonts_.layout({text, st.font(TextStyle::Body), st.visuals.text_color()});
  const Vec2 size{galley->size.x + m.left + m.right, galley->size.y + m.top + m.bottom};
  // The tooltip is placed 12 right and 16 below the pointer and clamped to the screen
  // horizontally. If it overflows the bottom, it flips above: with pointer y 590, height 40 and
  // screen bottom 600, y becomes 590-8-40 = 542.
  Vec2 pos = *p.latest_pos + Vec2{12.0f, 16.0f};
  const Rect screen = input_.screen_rect;
  pos.x = std::max(std::min(pos.x, screen.max.x - size.x), screen.min.x);
  if (pos.y + size.y > screen.max.y) pos.y = std::max(p.latest_pos->y - 8.0f - size.y, screen.min.y);
  const Rect frame = Rect::from_min_size(pos, size);
  Painter painter(*this, Layer::Tooltip, screen);
  paint_shadow(painter, frame, st.visuals.menu_rounding, st.visuals.popup_shadow);
  painter.rect(frame, st.visuals.menu_rounding, st.visuals.window_fill, st.visuals.window_stroke);
  painter.galley(pos + Vec2{m.left, m.top}, galley);
}

FullOutput Context::end_frame() {
  // Capture ends when its holder was not registered, when primary is neither held nor pressed, or
  // on release. interact has already reported the release by then.
  if (active_ && (!active_seen_ || (!input_.pointer.down[0] && !input_.pointer.pressed[0]) ||
                  input_.pointer.released[0])) {
    active_.reset();
    active_dragging_ = false;
  }
  if (memory_.focus_) {
    const Id focus = *memory_.focus_;
    // Focus is dropped when the focused widget was not registered this frame.
    if (std::none_of(widgets_.begin(), widgets_.end(), [focus](const WidgetRecord& w) { return w.id == focus; }))
      memory_.surrender_focus(focus);
  }
  FullOutput out;
  size_t total = 0;
  for (const auto& layer : layers_) total += layer.size();
  out.shapes.reserve(total);
  // Shapes are flattened in layer order, so later layers paint over earlier ones.
  for (auto& layer : layers_) {
    for (auto& s : layer) out.shapes.push_back(std::move(s));
    layer.clear();
  }
  // The font atlas change goes into the texture manager before take_delta, so this frame's delta
  // includes it.
  if (auto atlas = fonts_.take_atlas_delta()) textures_.set_font_image(std::move(*atlas));
  out.textures_delta = textures_.take_delta();
  out.pixels_per_point = input_.pixels_per_point;
  out.platform.cursor_icon = cursor_;
  out.platform.wants_keyboard = wants_keyboard_input();
  out.platform.wants_pointer = active_.has_value() || hover_top_.has_value();
  // Repaints continue for as long as a widget holds pointer capture.
  out.repaint = repaint_ || active_.has_value();
  return out;
}

FullOutput Context::run(RawInput input, const std::function<void(Ui&)>& build) {
  begin_frame(std::move(input));
  // The root Ui gets its own copy of the current style, so changes made through it leave the
  // Context's styles untouched.
  Ui root(*this, Id::root(), input_.screen_rect, input_.screen_rect, Layer::Background,
          std::make_shared<Style>(style()));
  build(root);
  return end_frame();
}

std::vector<ClippedPrimitive> Context::tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point) {
  // Passes the current font atlas width and height along with the shapes.
  return gui::tessellate(shapes, pixels_per_point, AtlasInfo{fonts_.atlas_width(), fonts_.atlas_height()});
}

}  // namespace korvane::gui
