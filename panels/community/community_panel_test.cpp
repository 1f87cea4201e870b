/*
 * Tests parsing of panel descriptions, the per-name texture cache and the fit of a design into an
 * area. The parsing tests cover the widget cap and the prefix on error messages. The cache tests
 * cover a name that decodes, one that fails and one that exceeds the device's texture limit. The
 * layout cases check how panel_layout clamps, scales and centres a design, including the smallest
 * scale.
 */
#include "panels/community/community_panel.h"

#include <gtest/gtest.h>

#include <string>

#include "panels/community/testing/tolva_files.h"
#include "panels/community/panel_layout.h"

namespace korvane::panels {
namespace {

using testing::tolva_file;

// Builds a valid description of n labels on a 400 × 300 canvas through the writer, so counts on
// either side of the 256 cap can be parsed back.
std::string labels(std::size_t n) {
  Spec spec{.size = {400, 300}};
  for (std::size_t i = 0; i < n; ++i) spec.widgets.push_back(Label{.text = "L" + std::to_string(i)});
  return write_panel_spec(spec);
}

TEST(ParsePanelSpec, WidgetCountIsLimitedTo256) {
  // The images given to the parser must come through unchanged, and no texture is decoded during
  // parsing.
  PanelImages images{{"a.png", {1, 2, 3}}};
  Result<CommunityPanel> at_limit = parse_panel_spec(labels(256), images);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit.value().spec.widgets.size(), 256u);
  EXPECT_EQ(at_limit.value().images, images);
  EXPECT_TRUE(at_limit.value().textures.empty());

  Result<CommunityPanel> over = parse_panel_spec(labels(257), images);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "panel.json: more than 256 widgets");
}

TEST(ParsePanelSpec, ReaderErrorsCarryTheFileName) {
  // An empty object lacks `size`, so the reader's own message comes back behind the file-name
  // prefix.
  Result<CommunityPanel> r = parse_panel_spec("{}", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "panel.json: missing field `size` at line 1 column 2");
}

class PanelTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel.images = {{"knob.png", tolva_file("knob.png")},
                    {"garbage.png", {'n', 'o', 'p', 'e'}},
                    {"logo.png", tolva_file("logo.png")}};
    // Textures can only be loaded inside a frame, so each test runs between this begin and the end
    // in TearDown.
    ctx.begin_frame(gui::RawInput{});
    // Draining the pending delta here means each test's delta shows only its own uploads.
    ctx.textures().take_delta();
  }
  void TearDown() override { ctx.end_frame(); }

  gui::Context ctx;
  CommunityPanel panel;
};

TEST_F(PanelTextureTest, ImageIsDecodedOnceAndSharedByLaterFrames) {
  std::optional<gui::TextureHandle> first = panel_texture(panel, ctx, "knob.png");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(first->name(), "kvn-panel-knob.png");
  EXPECT_EQ(first->size(), (std::pair<std::uint32_t, std::uint32_t>{256, 256}));

  // The module's file changing underneath makes no difference: the cache answers.
  panel.images["knob.png"] = {0};
  // The replaced bytes are never read: the same id comes back and only one texture stays live.
  std::optional<gui::TextureHandle> second = panel_texture(panel, ctx, "knob.png");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(second->id(), first->id());
  EXPECT_EQ(ctx.textures().live_count(), 1u);

  // Exactly one upload, with linear filtering both ways, clamped edges and no mipmaps, matching
  // the options panel_texture passes.
  const gui::TexturesDelta delta = ctx.textures().take_delta();
  ASSERT_EQ(delta.set.size(), 1u);
  EXPECT_EQ(delta.set[0].first, first->id());
  EXPECT_EQ(delta.set[0].second.options,
            (gui::TextureOptions{gui::TextureFilter::Linear, gui::TextureFilter::Linear,
                                 gui::TextureWrap::ClampToEdge, false}));
  EXPECT_EQ(delta.set[0].second.image.width, 256u);
}

TEST_F(PanelTextureTest, FailuresAreCachedAndNeverRetried) {
  EXPECT_FALSE(panel_texture(panel, ctx, "garbage.png"));
  EXPECT_FALSE(panel_texture(panel, ctx, "missing.png"));
  // Good bytes arriving later are not looked at: the name failed for this state.
  panel.images["garbage.png"] = tolva_file("knob.png");
  panel.images["missing.png"] = tolva_file("knob.png");
  EXPECT_FALSE(panel_texture(panel, ctx, "garbage.png"));
  EXPECT_FALSE(panel_texture(panel, ctx, "missing.png"));
  // One cache entry for each name tried, both holding none.
  EXPECT_EQ(panel.textures.size(), 2u);
  // Neither failure produced an upload.
  EXPECT_TRUE(ctx.textures().take_delta().set.empty());
}

TEST(PanelTexture, ImagesBeyondTheDevicesLargestTextureFallBack) {
  gui::Context ctx;
  gui::RawInput input;
  // The limit reaches the decoder through ctx.input(), so any image with a side above 300 fails
  // for this context.
  input.max_texture_side = 300;
  ctx.begin_frame(input);
  CommunityPanel panel{.spec = {}, .images = {{"knob.png", tolva_file("knob.png")}, {"logo.png", tolva_file("logo.png")}}};
  EXPECT_TRUE(panel_texture(panel, ctx, "knob.png"));    // 256 × 256
  EXPECT_FALSE(panel_texture(panel, ctx, "logo.png"));   // 360 wide
  ctx.end_frame();
}

// One layout case: the design size and area given, then the width, height, scale, caption gap and
// screen rect expected.
struct Fit {
  std::array<float, 2> design;
  gui::Rect available;
  float width, height, scale, caption_gap;
  gui::Rect rect;
};

TEST(PanelLayoutFit, DesignIsClampedScaledAndCentred) {
  using gui::Rect;
  // The expected caption gaps of 9 at scale 1 and 18 at scale 2, but 7.2 at both 0.5 and 0.05,
  // show the gap following the scale above a floor. In the third case, 5000 × 3000 clamps to 2400
  // × 1600 and is scaled by 0.5 to 1200 × 800. Centred in an area 1600 high that starts at y 20,
  // its top is 20 + 400 = 420. In the fourth case, 960 × 540 at 0.05 gives 48 × 27, centred on the
  // area's centre (10, 5).
  const Fit cases[] = {
      // 1200 × 540 around 960 × 540: scale 1, 120 left over on each side.
      {{960, 540}, Rect::from_min_size({0, 0}, {1200, 540}), 960, 540, 1.0f, 9.0f,
       Rect::from_min_size({120, 0}, {960, 540})},
      // too small a design is treated as 200 × 120, too large as 2400 × 1600
      {{100, 50}, Rect::from_min_size({0, 0}, {400, 240}), 200, 120, 2.0f, 18.0f,
       Rect::from_min_size({0, 0}, {400, 240})},
      {{5000, 3000}, Rect::from_min_size({10, 20}, {1200, 1600}), 2400, 1600, 0.5f, 7.2f,
       Rect::from_min_size({10, 420}, {1200, 800})},
      // a tiny window: 5 % and no less, so the panel overflows and is clipped
      {{960, 540}, Rect::from_min_size({0, 0}, {20, 10}), 960, 540, 0.05f, 7.2f,
       Rect::from_center_size({10, 5}, {48, 27})},
  };
  for (const Fit& c : cases) {
    // Tags any failure with the design size of its case.
    SCOPED_TRACE(::testing::Message() << c.design[0] << " x " << c.design[1]);
    const PanelLayout l = panel_layout(c.design, c.available);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_FLOAT_EQ(l.scale, c.scale);
    EXPECT_FLOAT_EQ(l.caption_gap, c.caption_gap);
    EXPECT_FLOAT_EQ(l.rect.left(), c.rect.left());
    EXPECT_FLOAT_EQ(l.rect.top(), c.rect.top());
    EXPECT_FLOAT_EQ(l.rect.width(), c.rect.width());
    EXPECT_FLOAT_EQ(l.rect.height(), c.rect.height());
  }
  // An empty area leaves no quotient to fit by: the smallest scale.
  const PanelLayout none = panel_layout({960, 540}, gui::Rect::nothing());
  EXPECT_EQ(none.scale, 0.05f);
}

}  // namespace
}  // namespace korvane::panels
