/*
 * Declares how a widget asks for interaction and what it gets back. Sense picks what a widget
 * listens for; interactive counts only click and drag, so a hover-only or focusable-only Sense is
 * not interactive. Response carries the widget's id, rects, layer and this frame's flags, which
 * are read through accessors. The flag fields are public so the code building a Response sets them
 * directly, and mark_changed lets the widget report a value change.
 */
#pragma once

#include <optional>
#include <string_view>

#include "gui/toolkit/geometry.h"
#include "gui/toolkit/id.h"
#include "gui/toolkit/input.h"
#include "gui/toolkit/shapes.h"

namespace korvane::gui {

class Context;

struct Sense {
  bool click = false;
  bool drag = false;
  bool focusable = false;
  static constexpr Sense hover() { return {}; }
  // Aggregate order is click, drag, focusable, so this sets click alone.
  static constexpr Sense click_only() { return {true, false, false}; }
  static constexpr Sense drag_only() { return {false, true, false}; }
  static constexpr Sense click_and_drag() { return {true, true, false}; }
  constexpr bool interactive() const { return click || drag; }
};

// What happened to one widget in this frame.
struct Response {
  Context* ctx = nullptr;
  Id id;
  Rect rect;
  Rect interact_rect;
  Sense sense;
  Layer layer = Layer::Middle;

  bool hovered_ = false;
  bool contains_pointer_ = false;
  // One slot per PointerButton, indexed by its value; slot 0 is read by clicked and slot 1 by
  // secondary_clicked.
  bool clicked_[kPointerButtons] = {false, false, false};
  bool double_clicked_ = false;
  bool dragged_ = false;
  bool drag_started_ = false;
  bool drag_stopped_ = false;
  bool has_focus_ = false;
  bool gained_focus_ = false;
  bool lost_focus_ = false;
  bool changed_ = false;
  Vec2 drag_delta_;

  bool hovered() const { return hovered_; }
  bool contains_pointer() const { return contains_pointer_; }
  // A primary click, or Enter or Space on the focused widget.
  bool clicked() const { return clicked_[0]; }
  bool clicked_by(PointerButton b) const { return clicked_[static_cast<int>(b)]; }
  bool secondary_clicked() const { return clicked_[1]; }
  bool double_clicked() const { return double_clicked_; }
  bool dragged() const { return dragged_; }
  bool drag_started() const { return drag_started_; }
  bool drag_stopped() const { return drag_stopped_; }
  // Pointer movement of this frame while dragged.
  Vec2 drag_delta() const { return drag_delta_; }
  bool has_focus() const { return has_focus_; }
  bool gained_focus() const { return gained_focus_; }
  bool lost_focus() const { return lost_focus_; }
  bool changed() const { return changed_; }
  void mark_changed() { changed_ = true; }

  void request_focus() const;
  void surrender_focus() const;
  // Shows the text in a tooltip while the pointer rests on the widget.
  const Response& on_hover_text(std::string_view text) const;
  std::optional<Vec2> interact_pointer_pos() const;
  Response union_with(const Response& other) const;
};

}  // namespace korvane::gui
