/*
 * Draws and runs a numeric field that changes its value by dragging and turns into a one-line text
 * editor when clicked. drag_value keeps per-widget state in Memory: a TextEditState under the
 * widget id while editing, and a DragPrecise under a derived id while dragging. edit_text applies
 * each frame's events to the edit state, and the text is parsed and clamped only when the edit
 * ends. Focus moving elsewhere commits the edit like Enter does, and Escape drops it. Painting
 * comes after the state update, so it shows this frame's value or text.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "gui/toolkit/ui.h"

namespace korvane::gui {
namespace {

// Byte offsets into text; anchor is the other end of the selection and equals cursor when nothing
// is selected. edit_text moves both only by whole code points.
struct TextEditState {
  std::string text;
  size_t cursor = 0;
  size_t anchor = 0;
};

// value holds the drag's own result between frames, so small steps add up even when the caller
// rounds what it stores. shown is the caller's value after the last frame; a mismatch means the
// value was changed elsewhere, and the drag restarts from it.
struct DragPrecise {
  double value = 0.0;
  double shown = 0.0;
};

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the previous code point; for
// "aé" (61 C3 A9) and i = 3 it returns 1.
size_t prev_boundary(const std::string& s, size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Mirror of prev_boundary: from i, the start of the next code point, or s.size() at the end.
size_t next_boundary(const std::string& s, size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

double clamp_to(double v, const DragValueSpec& spec) {
  // NaN passes through unchanged, and a spec whose min is greater than its max sets no limits.
  if (std::isnan(v)) return v;
  if (spec.min <= spec.max) return std::clamp(v, spec.min, spec.max);
  return v;
}

std::string format_value(const DragValueSpec& spec, double v) {
  // Without a custom formatter, std::to_string gives six decimals, so 2.5 becomes 2.500000.
  if (spec.format) return spec.format(v);
  std::string s = std::to_string(v);
  return s;
}

// Applies the frame's keys and text; false once the edit ended (committed or cancelled).
bool edit_text(const InputState& input, TextEditState& st, bool& commit) {
  // Removes the selected bytes, moves both ends to the selection's start, and reports whether
  // anything was removed. Backspace and Delete therefore remove a character only when there was no
  // selection.
  auto erase_selection = [&st]() {
    const size_t a = std::min(st.cursor, st.anchor), b = std::max(st.cursor, st.anchor);
    st.text.erase(a, b - a);
    st.cursor = st.anchor = a;
    return b > a;
  };
  for (const Event& e : input.events) {
    // Typed text replaces the selection and leaves the cursor just after it.
    if (const auto* t = std::get_if<event::Text>(&e)) {
      erase_selection();
      st.text.insert(st.cursor, t->text);
      st.cursor += t->text.size();
      st.anchor = st.cursor;
      continue;
    }
    const auto* k = std::get_if<event::Key>(&e);
    // Key releases are ignored.
    if (!k || !k->pressed) continue;
    const bool shift = k->modifiers.shift;
    switch (k->key) {
      case Key::Enter:
      case Key::Tab:
        // Returning here drops the rest of the frame's events.
        commit = true;
        return false;
      case Key::Escape:
        commit = false;
        return false;
      case Key::Backspace:
        if (!erase_selection() && st.cursor > 0) {
          const size_t p = prev_boundary(st.text, st.cursor);
          st.text.erase(p, st.cursor - p);
          st.cursor = st.anchor = p;
        }
        break;
      case Key::Delete:
        if (!erase_selection() && st.cursor < st.text.size()) {
          st.text.erase(st.cursor, next_boundary(st.text, st.cursor) - st.cursor);
        }
        break;
      case Key::ArrowLeft:
      case Key::ArrowRight: {
        const bool left = k->key == Key::ArrowLeft;
        // Without Shift, an arrow collapses a selection to its left or right end instead of moving
        // the cursor.
        if (!shift && st.cursor != st.anchor) {
          st.cursor = left ? std::min(st.cursor, st.anchor) : std::max(st.cursor, st.anchor);
        } else {
          st.cursor = left ? prev_boundary(st.text, st.cursor) : next_boundary(st.text, st.cursor);
        }
        if (!shift) st.anchor = st.cursor;
        break;
      }
      case Key::Home:
      // There is only one line, so Up and Down act like Home and End.
      case Key::ArrowUp:
        st.cursor = 0;
        if (!shift) st.anchor = 0;
        break;
      case Key::End:
      case Key::ArrowDown:
        st.cursor = st.text.size();
        if (!shift) st.anchor = st.cursor;
        break;
      case Key::A:
        if (k->modifiers.command) {
          st.anchor = 0;
          st.cursor = st.text.size();
        }
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

Response drag_value(Ui& ui, Rect rect, Id id, double& value, const DragValueSpec& spec) {
  Context& ctx = ui.ctx();
  Memory& mem = ctx.memory();
  const Style& st = ui.style();
  Response r = ui.interact(rect, id, Sense::click_and_drag());

  // Only parsed text changes value; with no parser, or with text the parser rejects, the value
  // stays as it was. Because this is a negated equality, a NaN result always counts as a change.
  auto commit_text = [&](const std::string& text) {
    if (!spec.parse) return;
    if (auto v = spec.parse(text)) {
      const double nv = clamp_to(*v, spec);
      if (!(nv == value)) {
        value = nv;
        r.mark_changed();
      }
    }
  };

  TextEditState* edit = mem.data<TextEditState>(id);
  if (edit && !r.has_focus()) {
    // Focus went elsewhere (a click outside): the edit counts.
    commit_text(edit->text);
    mem.remove<TextEditState>(id);
    edit = nullptr;
    r.lost_focus_ = true;
  }
  // Enter or Tab commits and Escape cancels; either way the state is dropped and focus is released
  // this frame.
  if (edit) {
    bool commit = false;
    if (!edit_text(ctx.input(), *edit, commit)) {
      if (commit) commit_text(edit->text);
      mem.remove<TextEditState>(id);
      edit = nullptr;
      mem.surrender_focus(id);
      r.has_focus_ = false;
      r.lost_focus_ = true;
    }
  } else {
    const Id precise_id = id.with("drag_precise");
    // The first click selects the whole formatted text: the cursor sits at its end and the anchor
    // at 0.
    if (r.clicked() && !r.has_focus()) {
      const std::string text = format_value(spec, value);
      edit = &mem.insert(id, TextEditState{text, text.size(), 0});
      mem.request_focus(id);
      r.has_focus_ = true;
      r.gained_focus_ = true;
    } else if (r.dragged()) {
      DragPrecise* pr = mem.data<DragPrecise>(precise_id);
      // The precise value is reused only while the caller's value is the one shown last frame.
      DragPrecise now = pr && pr->shown == value ? *pr : DragPrecise{value, value};
      const Vec2 d = r.drag_delta();
      // Dragging right or up both increase the value. With speed 0.5, a delta of (4, -2) gives (4
      // + 2) * 0.5 = 3, or 0.3 with Shift held.
      double delta = static_cast<double>(d.x - d.y) * spec.speed;
      if (ctx.input().modifiers.shift) delta *= 0.1;
      // A zero or non-finite step leaves the value alone but still refreshes the stored state.
      if (std::isfinite(delta) && delta != 0.0) {
        now.value = clamp_to(now.value + delta, spec);
        if (!(now.value == value)) {
          value = now.value;
          r.mark_changed();
        }
      }
      now.shown = value;
      mem.insert(precise_id, now);
    }
    // The precise state lasts only as long as one drag.
    if (r.drag_stopped() || (!r.dragged() && mem.data<DragPrecise>(precise_id))) mem.remove<DragPrecise>(precise_id);
    if (!edit && (r.hovered() || r.dragged())) ctx.set_cursor_icon(CursorIcon::ResizeHorizontal);
  }
  if (edit && r.hovered()) ctx.set_cursor_icon(CursorIcon::Text);

  const Visuals& v = st.visuals;
  const WidgetVisuals& wv = r.dragged() || edit ? v.widgets.active : r.hovered() ? v.widgets.hovered : v.widgets.inactive;
  // The painter's clip allows for the frame's outward expansion plus one pixel for its stroke.
  const Painter painter = ui.painter_at(rect.expand(std::max(wv.expansion, 0.0f) + 1.0f));
  const Rect frame = rect.expand(wv.expansion);
  if (edit) {
    painter.rect(frame, wv.rounding, v.text_edit_bg_color, v.selection.stroke);
  } else {
    painter.rect(frame, wv.rounding, wv.weak_bg_fill, wv.bg_stroke);
  }
  const FontId font = st.override_font_id.value_or(st.font(TextStyle::Button));
  const Color32 text_color = v.override_text_color.value_or(wv.fg_stroke.color);
  const std::string shown = edit ? edit->text : format_value(spec, value);
  auto g = ctx.fonts().layout({shown, font, text_color});
  const Rect inner = Rect::from_min_max({rect.min.x + st.spacing.button_padding.x, rect.min.y},
                                        {rect.max.x - st.spacing.button_padding.x, rect.max.y});
  // The text is centred in the padded area but never starts left of its left edge. Text longer
  // than the field therefore starts at the padding and is cut off on the right by the clip.
  const Vec2 text_pos{std::max(inner.center().x - g->size.x * 0.5f, inner.min.x), rect.center().y - g->size.y * 0.5f};
  const Painter text_painter = painter.with_clip_rect(rect);
  if (edit) {
    // Lays out the prefix up to a byte offset and measures it, giving the x of the cursor or of a
    // selection end.
    auto x_at = [&](size_t byte) {
      return text_pos.x + ctx.fonts().layout({std::string_view(edit->text).substr(0, byte), font, text_color}).get()->size.x;
    };
    const size_t a = std::min(edit->cursor, edit->anchor), b = std::max(edit->cursor, edit->anchor);
    if (b > a)
      text_painter.rect_filled(Rect::from_min_max({x_at(a), text_pos.y}, {x_at(b), text_pos.y + g->size.y}), 0,
                               v.selection.bg_fill);
    const float cx = x_at(edit->cursor);
    text_painter.line_segment({cx, text_pos.y}, {cx, text_pos.y + g->size.y}, Stroke{1.0f, v.text_cursor.color});
  }
  text_painter.galley(text_pos, std::move(g));
  return r;
}

}  // namespace korvane::gui
