/*
 * Draws one frame of a community panel and routes its input to parameters. The entry point
 * computes the layout and clips a copy of the Ui to the canvas. It bundles these into a Frame,
 * paints the backdrop, then visits widgets in description order, so later widgets paint over
 * earlier ones. Knobs and sliders share one drag routine for gesture begin, write and end;
 * toggles, choices and double-click resets write directly. Images come from the panel's texture
 * cache, and the widgets shown fall back to painted shapes when their image is absent or fails to
 * decode.
 */
#include "panels/community/community_panel_ui.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "panels/community/colour.h"
#include "panels/community/panel_draw.h"
#include "panels/community/panel_layout.h"
#include "panels/controls/gesture_counter.h"
#include "panels/controls/knob_drag.h"
#include "panels/controls/param_controls.h"
#include "panels/controls/pickers.h"
#include "panels/painter/paint_helpers.h"
#include "panels/values/normal_mapping.h"
#include "panels/values/value_text.h"

namespace korvane::panels {
namespace {

// UV rectangle covering the whole texture, for images that are not cut from a film strip.
const gui::Rect whole_texture = gui::Rect::from_min_max({0, 0}, {1, 1});
const gui::Color32 caption_hot = gui::Color32::hex(0xd9dce1);
const gui::Color32 caption_cold = gui::Color32::hex(0x9aa0a9);
const gui::Color32 thumb_fill = gui::Color32::hex(0xd9dce1);

// What every widget of one frame draws with and into.
struct Frame {
  CommunityPanel& panel;
  PanelParams& params;
  gui::Ui& ui;  // the panel region, clipped to the canvas
  // Taken from the clipped region, so no widget can draw outside the canvas.
  gui::Painter painter;
  // Maps design coordinates to the screen and carries the scale and caption gap for this frame.
  PanelLayout layout;
  // Resolved once per frame from the spec's accent, with panel_accent_default when it does not
  // parse.
  gui::Color32 accent;
};

// An unnamed image skips the cache entirely; a named one may be decoded here on its first use.
std::optional<gui::TextureHandle> texture_of(Frame& f, const OptionalText& name) {
  if (!name) return std::nullopt;
  return panel_texture(f.panel, f.ui.ctx(), *name);
}

// The tooltip is the name, then the formatted value with its unit, then the help text on its own
// line. `shown` is the value the widget is drawing, so it follows a drag as it happens.
void hover_tooltip(const gui::Response& response, const catalogue::ParamRow& row, double shown) {
  std::string tip(row.name);
  tip += ": ";
  tip += format_param_value(shown, row.unit);
  tip += '\n';
  tip += row.help;
  response.on_hover_text(tip);
}

// Drag start, paced writes, drag stop and the value to show: shared by knobs and sliders.
struct DragResult {
  // The parameter's value before this frame's drag ran; knobs compare it with the default before
  // resetting.
  double start = 0.0;
  // The value to draw this frame.
  double shown = 0.0;
};

// Order matters. The value is read before anything is written, and the gesture opens on drag start
// so the writes that follow fall inside it. It closes only after this frame's last write. A
// release value wins over a paced send, and the write is tagged with the outcome's gesture marker.
// While the drag is active the shown value is read back from params, so it reflects what was just
// written; otherwise the drag's own shown value is drawn.
template <typename Drag>
DragResult run_drag(Frame& f, const gui::Response& response, const catalogue::ParamRow& row, Drag&& drag) {
  const std::string_view name = row.name;
  const double start = panel_get_value(f.params, name);
  if (response.drag_started()) panel_begin_gesture(f.params, name);
  const DragOutcome outcome = drag(start, unit_kinds(row.unit).drag);
  if (const auto write = outcome.release ? outcome.release : outcome.send) {
    panel_set_param(f.params, name, *write, gesture_marker(outcome.gesture));
  }
  if (response.drag_stopped()) panel_end_gesture(f.params, name);
  return {start, outcome.active ? panel_get_value(f.params, name) : outcome.shown};
}

// Requires a click completed this frame that also counts as a double click.
bool double_clicked(const gui::Response& response) { return response.clicked() && response.double_clicked(); }

void knob_widget(Frame& f, const Knob& knob) {
  // A knob naming an unknown parameter draws nothing and takes no input.
  const catalogue::ParamRow* row = panel_param_row(f.params, knob.param);
  if (row == nullptr) return;
  const gui::Rect box = widget_box(f.layout, knob.x, knob.y, knob.size, knob.size);
  const gui::Response response =
      f.ui.interact(box, control_id(f.ui, "kvn-knob", "plugin", knob.param), gui::Sense::click_and_drag());
  const DragResult value = run_drag(f, response, *row, [&](double start, ControlKind kind) {
    return knob_drag(f.ui, response, start, kind, *row, row->min, row->max);
  });
  // The reset writes only when the value differs from the default by more than 1e-9, so a knob
  // already at its default sends nothing.
  if (double_clicked(response) && std::fabs(value.start - row->default_value) > 1e-9) {
    panel_set_param(f.params, knob.param, row->default_value);
  }

  const double n = param_to_normal(*row, value.shown);
  const bool hot = response.hovered() || response.dragged();
  const gui::Vec2 centre = box.center();
  if (std::optional<gui::TextureHandle> image = texture_of(f, knob.image)) {
    // A strip of two or more frames is stacked vertically. n picks frame round(n · (frames − 1)),
    // and the UV band is that frame's slice of height 1/frames. With 36 frames and n 0.5,
    // round(17.5) is 18, giving v from 18/36 to 19/36. The strip is drawn upright, with no shadow
    // discs.
    if (knob.frames >= 2) {
      const double last = static_cast<double>(knob.frames - 1);
      const auto frame = static_cast<std::uint32_t>(std::clamp(std::round(n * last), 0.0, last));
      const float band = 1.0f / static_cast<float>(knob.frames);
      const gui::Rect uv = gui::Rect::from_min_max({0, static_cast<float>(frame) * band},
                                                   {1, static_cast<float>(frame + 1) * band});
      f.painter.image(image->id(), box, uv, gui::colors::white);
    } else {
      // A single image gets three shadow discs, shifted down by 4.5 % of the box height and
      // shrinking from 1.06 to 1 radius, before the image is rotated over them.
      const gui::Vec2 shadow{centre.x, centre.y + 0.045f * box.height()};
      const float radius = box.width() / 2.0f;
      paint_circle(f.painter, shadow, radius * 1.06f, gui::Color32::black_alpha(26));
      paint_circle(f.painter, shadow, radius * 1.03f, gui::Color32::black_alpha(34));
      paint_circle(f.painter, shadow, radius, gui::Color32::black_alpha(46));
      // (n − 0.5) · 270 degrees in radians: n 0 turns −135°, n 0.5 stays upright and n 1 turns
      // +135°.
      const float turn = static_cast<float>((n - 0.5) * 270.0 * std::numbers::pi / 180.0);
      f.painter.image_rotated(image->id(), box, turn, centre, whole_texture, gui::colors::white);
    }
  } else {
    // For a range that spans zero, the painted arc starts from zero's position; otherwise it
    // starts from the minimum, at normal 0.
    const double zero = row->min < 0.0 && row->max > 0.0 ? param_to_normal(*row, 0.0) : 0.0;
    paint_knob(f.painter, centre, box.width(), n, zero, parse_hex_colour(knob.color, f.accent), hot);
  }
  if (knob.label) {
    // The caption sits caption_gap below the box, centred under the knob.
    paint_caption(f.painter, {centre.x, box.bottom() + f.layout.caption_gap}, gui::Align2::center_center(),
                  *knob.label, hot ? caption_hot : caption_cold);
  }
  hover_tooltip(response, *row, value.shown);
}

void slider_widget(Frame& f, const Slider& slider) {
  const catalogue::ParamRow* row = panel_param_row(f.params, slider.param);
  if (row == nullptr) return;
  const gui::Rect box = widget_box(f.layout, slider.x, slider.y, slider.w, slider.h);
  // A square box counts as vertical.
  const bool vertical = slider.h >= slider.w;
  const float cross = vertical ? box.width() : box.height();
  // Kept at least 1 point, so a collapsed box still gives slider_drag a positive track length.
  const float track_length = std::max(vertical ? box.height() : box.width(), 1.0f);
  const gui::Response response =
      f.ui.interact(box, control_id(f.ui, "kvn-slider", "plugin", slider.param), gui::Sense::click_and_drag());
  const DragResult value = run_drag(f, response, *row, [&](double start, ControlKind kind) {
    return slider_drag(f.ui, response, start, kind, vertical, track_length, *row, row->min, row->max);
  });
  // Unlike the knob, the slider writes the default on any double click, even when the value
  // already equals it.
  if (double_clicked(response)) panel_set_param(f.params, slider.param, row->default_value);

  const auto n = static_cast<float>(param_to_normal(*row, value.shown));
  // 22 % of the cross size, at least 3: a 40-wide slider gets a track 8.8 wide.
  const float thickness = std::max(0.22f * cross, 3.0f);
  const gui::Vec2 centre = box.center();
  const gui::Rect track = vertical ? gui::Rect::from_center_size(centre, {thickness, box.height()})
                                   : gui::Rect::from_center_size(centre, {box.width(), thickness});
  f.painter.rect_filled(track, 2.0f, gui::Color32::black_alpha(150));
  gui::Rect fill = track;
  gui::Vec2 end;
  // Vertical sliders fill from the bottom. With n 0.5 and a box from y 20 to 60, the fill top and
  // the thumb both sit at y 40.
  if (vertical) {
    fill.min.y = box.bottom() - n * box.height();
    end = {centre.x, fill.min.y};
  } else {
    fill.max.x = box.left() + n * box.width();
    end = {fill.max.x, centre.y};
  }
  f.painter.rect_filled(fill, 2.0f, parse_hex_colour(slider.color, f.accent));
  if (std::optional<gui::TextureHandle> thumb = texture_of(f, slider.thumb)) {
    const auto [w, h] = thumb->size();
    // The thumb image is drawn as wide as the slider's cross size, with its height kept to the
    // image's aspect. The width is floored at 1 so the ratio never divides by zero.
    const float height = cross * static_cast<float>(h) / static_cast<float>(std::max<std::uint32_t>(w, 1));
    f.painter.image(thumb->id(), gui::Rect::from_center_size(end, {cross, height}), whole_texture,
                    gui::colors::white);
  } else {
    const bool hot = response.hovered() || response.dragged();
    f.painter.circle(end, cross / 2.0f, hot ? gui::colors::white : thumb_fill, {1.0f, gui::Color32::black_alpha(160)});
  }
  hover_tooltip(response, *row, value.shown);
}

void toggle_widget(Frame& f, const Toggle& toggle) {
  // On means above 0.5. A click writes the opposite state as exactly 0 or 1.
  const bool on = panel_get_value(f.params, toggle.param) > 0.5;
  const gui::Rect box = widget_box(f.layout, toggle.x, toggle.y, toggle.w, toggle.h);
  const gui::Id id = control_id(f.ui, "kvn-toggle", "plugin", toggle.param);
  gui::Response response;
  // The image is picked by the current state, so one state can show its image while the other
  // falls back to the drawn switch. Both paths use the same id, so the control stays one widget
  // across the change.
  if (std::optional<gui::TextureHandle> image = texture_of(f, on ? toggle.on : toggle.off)) {
    response = f.ui.interact(box, id, gui::Sense::click_only());
    f.painter.image(image->id(), box, whole_texture, gui::colors::white);
  } else {
    response = toggle_switch(f.ui, box, id, toggle.label.value_or(""), on, f.accent);
  }
  if (response.clicked()) panel_set_param(f.params, toggle.param, on ? 0.0 : 1.0);
}

// The options count from the parameter's minimum, so a range that does not
// start at 0 still picks its own values.
void choice_widget(Frame& f, const Choice& choice) {
  const catalogue::ParamRow* row = panel_param_row(f.params, choice.param);
  const double base = row != nullptr ? row->min : 0.0;
  // Rounded offset from the minimum: gate_db at −79 with minimum −80 gives index 1.
  const double index = std::round(panel_get_value(f.params, choice.param) - base);
  // NaN and negative offsets show the first option. The 1e15 cap keeps the conversion to size_t in
  // range.
  const std::size_t shown = std::isnan(index) || index < 0.0 ? 0 : static_cast<std::size_t>(std::min(index, 1e15));
  const gui::Rect box = widget_box(f.layout, choice.x, choice.y, choice.w, choice.h);
  if (const auto picked = choice_box(f.ui, box, control_id(f.ui, "kvn-choice", "plugin", choice.param),
                                     choice.options, shown, f.accent)) {
    // Picking index 1 on a range starting at −80 writes −79.
    panel_set_param(f.params, choice.param, base + static_cast<double>(*picked));
  }
}

void value_widget(Frame& f, const Value& value) {
  const catalogue::ParamRow* row = panel_param_row(f.params, value.param);
  // Without a row the value still shows, formatted with no unit.
  const std::string_view unit = row != nullptr ? row->unit : std::string_view{};
  // The font size follows the layout's scale.
  const gui::FontId font{value.size * f.layout.scale, gui::FontFamily::Monospace};
  paint_string(f.painter, f.layout.to_screen(value.x, value.y), text_align(value.align),
               format_param_value(panel_get_value(f.params, value.param), unit), font,
               parse_hex_colour(value.color, panel_text_default));
}

void stages_widget(Frame& f, const Stages& stages) {
  const catalogue::ParamRow* row = panel_param_row(f.params, stages.param);
  // Needs a known parameter and at least one image. The normal is clamped to 0..1 before painting.
  if (row == nullptr || stages.images.empty()) return;
  const double n = std::clamp(param_to_normal(*row, panel_get_value(f.params, stages.param)), 0.0, 1.0);
  paint_stages_widget(f.painter, f.panel, f.ui.ctx(), f.layout, stages, n);
}

}  // namespace

void community_panel_ui(CommunityPanel& panel, PanelParams& params, gui::Ui& ui, gui::Rect available) {
  const PanelLayout layout = panel_layout(panel.spec.size, available);
  // A copy of the caller's Ui, so narrowing its clip leaves the caller's clip untouched. The new
  // clip is the intersection of the incoming clip and the canvas.
  gui::Ui region = ui;
  region.set_clip_rect(ui.clip_rect().intersect(layout.rect));
  Frame f{panel, params, region, region.painter(), layout, parse_hex_colour(panel.spec.accent, panel_accent_default)};
  paint_panel_backdrop(f.painter, panel, ui.ctx(), layout);
  // Each alternative goes to its own routine; labels and images read no parameters and are painted
  // directly.
  for (const Widget& widget : panel.spec.widgets) {
    std::visit(
        [&](const auto& w) {
          using W = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<W, Knob>) knob_widget(f, w);
          if constexpr (std::is_same_v<W, Slider>) slider_widget(f, w);
          if constexpr (std::is_same_v<W, Toggle>) toggle_widget(f, w);
          if constexpr (std::is_same_v<W, Choice>) choice_widget(f, w);
          if constexpr (std::is_same_v<W, Label>) paint_label_widget(f.painter, layout, w);
          if constexpr (std::is_same_v<W, Value>) value_widget(f, w);
          if constexpr (std::is_same_v<W, Image>) paint_image_widget(f.painter, panel, ui.ctx(), layout, w);
          if constexpr (std::is_same_v<W, Stages>) stages_widget(f, w);
        },
        widget);
  }
}

}  // namespace korvane::panels
