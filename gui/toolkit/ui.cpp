/*
 * Lays widgets out top to bottom inside a Ui and paints them through the Ui's Context, Painter and
 * Style. Each allocation takes a rectangle at the cursor, moves the cursor down and grows the used
 * rectangle, which callers read back through min_rect. Labels register their rectangle with the
 * context after allocating it, so the Response reflects this frame's hover. popup_below_widget
 * builds a foreground Ui under a widget and runs the caller's contents in it. It draws the frame
 * around whatever the contents used and keeps that frame in Memory for the next frame.
 */
#include "gui/toolkit/ui.h"

#include <algorithm>

namespace korvane::gui {

Ui::Ui(Context& ctx, Id id, Rect max_rect, Rect clip, Layer layer, std::shared_ptr<const Style> style)
    : ctx_(&ctx),
      id_(id),
      max_rect_(max_rect),
      clip_(clip),
      layer_(layer),
      style_(std::move(style)),
      cursor_(max_rect.min),
      used_(Rect::from_min_size(max_rect.min, {0, 0})) {}

Style& Ui::style_mut() {
  // Each call swaps in a fresh copy, so children made earlier and any other holder of the old
  // pointer keep the old style.
  auto own = std::make_shared<Style>(*style_);
  Style& ref = *own;
  style_ = std::move(own);
  return ref;
}

Painter Ui::painter() const { return Painter(*ctx_, layer_, clip_); }
Painter Ui::painter_at(Rect rect) const { return painter().with_clip_rect(rect); }

// The counter gives each unsalted child a distinct id: the first gets with("child").with(0), the
// next .with(1).
Ui Ui::child(Rect max_rect) { return child(max_rect, id_.with("child").with(children_++)); }
Ui Ui::child(Rect max_rect, Id id) const { return Ui(*ctx_, id, max_rect, clip_, layer_, style_); }

Response Ui::interact(Rect rect, Id id, Sense sense) const { return ctx_->interact(rect, clip_, layer_, id, sense); }
Id Ui::next_auto_id() { return id_.with("auto").with(auto_id_++); }

Rect Ui::allocate_exact_size(Vec2 size) {
  // Example: cursor (10, 20), size {100, 16}, item spacing y 4 gives (10, 20)-(110, 36), and the
  // cursor moves to y 40.
  const Rect r = Rect::from_min_size(cursor_, size);
  cursor_.y += size.y + style_->spacing.item_spacing.y;
  used_ = used_.union_with(r);
  return r;
}

Response Ui::label(std::string_view text) {
  auto g = ctx_->fonts().layout({text, style_->font(TextStyle::Body), style_->visuals.text_color()});
  const Rect r = allocate_exact_size(g->size);
  painter().galley(r.min, std::move(g));
  return interact(r, next_auto_id(), Sense::hover());
}

Response Ui::selectable_label(bool selected, std::string_view text) {
  const Style& st = *style_;
  const FontId font = st.override_font_id.value_or(st.font(TextStyle::Button));
  // Laid out in white, because the real colour depends on hover, which is only known after
  // interact.
  auto g = ctx_->fonts().layout({text, font, colors::white});
  const Vec2 pad = st.spacing.button_padding;
  const float h = std::max(st.spacing.interact_size.y, g->size.y + 2 * pad.y);
  // The row fills the remaining width unless the text and its padding are wider. Example: 200 left
  // and 80 of text with pad 4 gives 200.
  const float w = std::max(available_width(), g->size.x + 2 * pad.x);
  const Rect r = allocate_exact_size({w, h});
  Response resp = interact(r, next_auto_id(), Sense::click_only());
  const WidgetVisuals& vis = resp.hovered() ? st.visuals.widgets.hovered : st.visuals.widgets.inactive;
  Color32 text_color = st.visuals.override_text_color.value_or(vis.fg_stroke.color);
  const Painter p = painter();
  if (selected) {
    p.rect(r, vis.rounding, st.visuals.selection.bg_fill, st.visuals.selection.stroke);
    text_color = st.visuals.selection.stroke.color;
  } else if (resp.hovered()) {
    p.rect(r, vis.rounding, vis.weak_bg_fill, vis.bg_stroke);
  }
  p.galley({r.min.x + pad.x, r.center().y - g->size.y * 0.5f}, g, text_color);
  return resp;
}

bool popup_below_widget(Ui& ui, Id popup_id, const Response& widget, const std::function<void(Ui&)>& contents) {
  Context& ctx = ui.ctx();
  Memory& mem = ctx.memory();
  if (!mem.is_popup_open(popup_id)) return false;
  const Style& st = ui.style();
  const Margin m = st.spacing.menu_margin;
  const Id area_id = popup_id.with("popup_area");
  // On the popup's first frame nothing is stored, so its hover area covers nothing.
  const Rect last = mem.data<Rect>(area_id) ? *mem.data<Rect>(area_id) : Rect::nothing();
  const Vec2 pos = widget.rect.left_bottom() + Vec2{0.0f, 2.0f};
  const float inner_w = std::max(widget.rect.width() - m.left - m.right, 1.0f);
  const Rect screen = ctx.screen_rect();
  // Registered first with last frame's frame, so it hides what lies under it and its entries sit on top.
  ctx.interact(last, screen, Layer::Foreground, area_id, Sense::hover());

  Ui inner(ctx, popup_id, Rect::from_min_size(pos + Vec2{m.left, m.top}, {inner_w, 1e6f}), screen, Layer::Foreground,
           std::make_shared<Style>(st));
  const Painter painter(ctx, Layer::Foreground, screen);
  // Both slots are reserved before the contents run, so the shadow and frame are painted beneath
  // the entries even though their size is known only afterwards.
  const size_t shadow_slot = painter.add_placeholder();
  const size_t frame_slot = painter.add_placeholder();
  contents(inner);
  const Rect used = inner.min_rect();
  // The frame is at least the widget's width and at least the top and bottom margins tall, even
  // with empty contents.
  const Rect frame = Rect::from_min_max(pos, {std::max(used.max.x, pos.x + m.left + inner_w) + m.right,
                                              std::max(used.max.y, pos.y + m.top) + m.bottom});
  const Shadow& sh = st.visuals.popup_shadow;
  RectShape shadow{frame.translate(sh.offset).expand(sh.spread), st.visuals.menu_rounding, sh.color, {}};
  shadow.blur_width = sh.blur;
  painter.set(shadow_slot, shadow);
  painter.set(frame_slot, RectShape{frame, st.visuals.menu_rounding, st.visuals.window_fill, st.visuals.window_stroke});
  // Read back at the next frame's interact above.
  mem.insert(area_id, frame);

  const PointerState& p = ctx.input().pointer;
  // A release without press movement, so a drag does not count; the widget's own click is excluded
  // so the click that opened the popup does not close it.
  const bool click = p.released[0] && !p.press_moved;
  if (ctx.input().key_pressed(Key::Escape) || (click && !widget.clicked())) mem.close_popup();
  return true;
}

}  // namespace korvane::gui
