/*
 * Draws the Tolva panel's passive parts for one frame through the panel_draw functions and checks
 * the resulting shapes. The checks cover which textures are drawn, in what order and tint, plus
 * the fill, the stage box and the label count. The fixture owns a gui::Context with test fonts and
 * runs the frame. It then maps each textured quad back to its image name by matching texture ids
 * in panel.textures.
 */
#include "panels/community/panel_draw.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"
#include "panels/community/testing/tolva_files.h"

namespace korvane::panels {
namespace {

using testing::tolva_file;
using testing::tolva_text;

// Loads the seven Tolva image files and the panel description into one CommunityPanel. Parsing is
// expected to succeed.
CommunityPanel tolva_panel() {
  PanelImages images;
  for (const char* name : {"bg.png", "tolva0.png", "tolva1.png", "tolva2.png", "tolva3.png", "knob.png", "logo.png"}) {
    images[name] = tolva_file(name);
  }
  Result<CommunityPanel> panel = parse_panel_spec(tolva_text("panel.json"), std::move(images));
  EXPECT_TRUE(panel.ok());
  return std::move(panel).value();
}

class PanelDrawTest : public ::testing::Test {
 protected:
  // Labels need fonts to become text shapes.
  PanelDrawTest() { ctx.set_fonts(gui::testing::dejavu_fonts()); }

  // One frame over a 960 × 540 screen drawing the panel's passive parts.
  std::vector<gui::ClippedShape> frame(CommunityPanel& panel, double bite_normal) {
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {960, 540});
    gui::FullOutput out = ctx.run(in, [&](gui::Ui& ui) {
      // The layout is recomputed every frame from the description's size and the space the Ui
      // offers, and painting is clipped to the canvas.
      const PanelLayout layout = panel_layout(panel.spec.size, ui.max_rect());
      const gui::Painter painter = ui.painter().with_clip_rect(layout.rect);
      paint_panel_backdrop(painter, panel, ctx, layout);
      // Widgets are painted in description order. Knobs take input, so only images, stages and
      // labels are drawn here.
      for (const Widget& w : panel.spec.widgets) {
        if (const auto* image = std::get_if<Image>(&w)) paint_image_widget(painter, panel, ctx, layout, *image);
        if (const auto* stages = std::get_if<Stages>(&w)) {
          paint_stages_widget(painter, panel, ctx, layout, *stages, bite_normal);
        }
        if (const auto* label = std::get_if<Label>(&w)) paint_label_widget(painter, layout, *label);
      }
    });
    return out.shapes;
  }

  std::vector<std::pair<std::string, gui::Color32>> quads(const CommunityPanel& panel,
                                                          const std::vector<gui::ClippedShape>& shapes) const {
    std::vector<std::pair<std::string, gui::Color32>> found;
    for (const gui::ClippedShape& s : shapes) {
      const auto* q = std::get_if<gui::QuadShape>(&s.shape);
      if (q == nullptr) continue;
      // A quad whose texture matches no loaded name is reported as "?".
      std::string name = "?";
      for (const auto& [n, handle] : panel.textures) {
        if (handle && handle->id() == q->texture) name = n;
      }
      found.emplace_back(name, q->tint);
    }
    return found;
  }

  gui::Context ctx;
};

using Quads = std::vector<std::pair<std::string, gui::Color32>>;

TEST_F(PanelDrawTest, TolvaAtItsDefaultsBlendsStageImagesOneAndTwo) {
  CommunityPanel panel = tolva_panel();
  // bite_db 24 on 0 to 40 dB, a linear range: (24 − 0) / 40.
  const auto shapes = frame(panel, 24.0 / 40.0);
  const gui::Color32 white = gui::colors::white;
  // The order follows painting: the background image, then widgets as the description lists them.
  // At 0.6 over four stages (0.6 × 3 = 1.8), tolva1 is opaque and tolva2 lies on top at 0.8 × 255
  // = 204, its white tint premultiplied.
  EXPECT_EQ(quads(panel, shapes), (Quads{{"bg.png", white},
                                         {"logo.png", white},
                                         {"tolva1.png", white},
                                         {"tolva2.png", gui::Color32{204, 204, 204, 204}}}));
  // The fill first, in the description's colour, over the whole canvas.
  const auto* fill = std::get_if<gui::RectShape>(&shapes.at(0).shape);
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->fill, gui::Color32::hex(0x14180f));
  EXPECT_EQ(fill->rect.size(), (gui::Vec2{960, 540}));
  // The stage box at (420, 76), 440 × 300, at scale 1 on a screen of the design's size.
  for (const gui::ClippedShape& s : shapes) {
    const auto* q = std::get_if<gui::QuadShape>(&s.shape);
    // Only the blended top stage has alpha below 255, so this checks just that quad's corners.
    if (q == nullptr || q->tint.a == 255) continue;
    EXPECT_EQ(q->corners[0], (gui::Vec2{420, 76}));
    EXPECT_EQ(q->corners[2], (gui::Vec2{860, 376}));
  }
  std::size_t texts = 0;
  for (const gui::ClippedShape& s : shapes) texts += std::holds_alternative<gui::TextShape>(s.shape) ? 1 : 0;
  EXPECT_EQ(texts, 8u);  // the eight labels
}

TEST_F(PanelDrawTest, StagePositionsShowOneImage) {
  CommunityPanel panel = tolva_panel();
  // At 1.0 only the last stage image is drawn, fully opaque. At 0.5 (0.5 × 3 = 1.5), tolva2 sits
  // at half of 255, 127, over tolva1.
  EXPECT_EQ(quads(panel, frame(panel, 1.0)).back(), (std::pair<std::string, gui::Color32>{"tolva3.png", gui::colors::white}));
  EXPECT_EQ(quads(panel, frame(panel, 0.5)).back(),
            (std::pair<std::string, gui::Color32>{"tolva2.png", gui::Color32{127, 127, 127, 127}}));
}

TEST_F(PanelDrawTest, BadImagesAreLeftOut) {
  CommunityPanel panel = tolva_panel();
  // Three bytes cannot be decoded as a PNG.
  panel.images["bg.png"] = {1, 2, 3};
  panel.images.erase("tolva2.png");
  panel.images["logo.png"][16] ^= 0x40;  // a damaged header: its width no longer matches its checksum
  // With the background, logo and upper stage image all unusable, only the base stage tolva1
  // remains. Its missing blend partner is skipped, not drawn as a placeholder.
  EXPECT_EQ(quads(panel, frame(panel, 0.6)), (Quads{{"tolva1.png", gui::colors::white}}));
  // Failed names still get an entry in panel.textures, but an empty one.
  EXPECT_FALSE(panel.textures.at("bg.png"));
  EXPECT_FALSE(panel.textures.at("logo.png"));
  EXPECT_FALSE(panel.textures.at("tolva2.png"));
}

}  // namespace
}  // namespace korvane::panels
