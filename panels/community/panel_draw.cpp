/*
 * Paints the input-free parts of a community panel: the backdrop fill and background image, image
 * widgets, stage widgets that blend neighbouring images, and labels. Every position and size goes
 * through a PanelLayout, which maps design coordinates to the screen. Images are looked up by name
 * through panel_texture, and a name for which it yields no texture is simply not drawn.
 */
#include "panels/community/panel_draw.h"

#include "panels/community/colour.h"
#include "panels/community/stages.h"
#include "panels/painter/paint_helpers.h"

namespace korvane::panels {
namespace {

// UV rectangle covering the whole texture, so each image is stretched over its box.
const gui::Rect whole_texture = gui::Rect::from_min_max({0, 0}, {1, 1});

void paint_named_image(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx, std::string_view name,
                       gui::Rect box, gui::Color32 tint) {
  if (std::optional<gui::TextureHandle> texture = panel_texture(panel, ctx, name)) {
    painter.image(texture->id(), box, whole_texture, tint);
  }
}

}  // namespace

// Both the corner and the size are scaled. At scale 0.5, a 440 × 300 widget is drawn 220 × 150.
gui::Rect widget_box(const PanelLayout& layout, float x, float y, float w, float h) {
  return gui::Rect::from_min_size(layout.to_screen(x, y), {w * layout.scale, h * layout.scale});
}

gui::Align2 text_align(const OptionalText& align) {
  if (align == "center") return gui::Align2::center_top();
  if (align == "right") return gui::Align2::right_top();
  return gui::Align2::left_top();
}

void paint_panel_backdrop(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx,
                          const PanelLayout& layout) {
  gui::RectShape fill;
  fill.rect = layout.rect;
  fill.fill = parse_hex_colour(panel.spec.color, panel_fill_default);
  paint_rect(painter, fill);
  if (panel.spec.background) paint_named_image(painter, panel, ctx, *panel.spec.background, layout.rect, gui::colors::white);
}

void paint_image_widget(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx,
                        const PanelLayout& layout, const Image& image) {
  paint_named_image(painter, panel, ctx, image.src, widget_box(layout, image.x, image.y, image.w, image.h),
                    gui::colors::white);
}

void paint_stages_widget(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx,
                         const PanelLayout& layout, const Stages& stages, double normal) {
  if (stages.images.empty()) return;
  // The tests expect a normal of 0.6 over four images to give base image 1 with image 2 on top at
  // alpha 204.
  const StageLayers layers = stage_layers(normal, stages.images.size());
  const gui::Rect box = widget_box(layout, stages.x, stages.y, stages.w, stages.h);
  paint_named_image(painter, panel, ctx, stages.images[layers.base], box, gui::colors::white);
  if (layers.has_top) {
    // The top layer is tinted white at the blend alpha, so the upper image fades in over the
    // opaque base.
    paint_named_image(painter, panel, ctx, stages.images[layers.base + 1], box,
                      gui::Color32::white_alpha(layers.alpha));
  }
}

void paint_label_widget(const gui::Painter& painter, const PanelLayout& layout, const Label& label) {
  // The font size scales with the canvas: a size-22 label at scale 0.5 is drawn at 11.
  const gui::FontId font{label.size * layout.scale, gui::FontFamily::Proportional};
  paint_display_text(painter, layout.to_screen(label.x, label.y), text_align(label.align), label.text, font,
                     parse_hex_colour(label.color, panel_text_default));
}

}  // namespace korvane::panels
