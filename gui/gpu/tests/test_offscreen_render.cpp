/*
 * Exercises the native GPU back end off-screen through the gpu interfaces, from toolkit frames to
 * read-back pixels. The local Offscreen builds the same chain as the testing helper, but its draw
 * takes the clear colour per call and frees the textures a frame releases after presenting it.
 * screen makes the toolkit input for a pixel size, and pixel indexes the returned RGBA rows. The
 * four tests cover blending, clipping and texture sampling at chosen pixels; per-pass clearing
 * under each offered format; the texture lifecycle through texture_count; and a full scene
 * compared with a PNG golden within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "gui/gpu/gpu.h"
#include "gui/png/png_io.h"
#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"

namespace korvane::gpu {
namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;

// An off-screen surface with its device and renderer, set up the way an editor window is.
class Offscreen {
 public:
  // width and height are kept for the screen descriptor that draw passes on each render.
  Offscreen(uint32_t w, uint32_t h) : width(w), height(h) { init(w, h); }

  // Each step uses the object from the step before and stops at the first failure, leaving error
  // set and later members null.
  void init(uint32_t w, uint32_t h) {
    auto inst = Instance::create(kNativeBackend);
    if (!inst) return fail("instance: " + inst.error());
    instance = inst.take();
    auto surf = instance->create_surface(SurfaceTarget::offscreen(w, h));
    if (!surf) return fail("surface: " + surf.error());
    surface = surf.take();
    auto adapt = instance->request_adapter({}, *surface);
    if (!adapt) return fail("adapter: " + adapt.error());
    adapter = adapt.take();
    // The device label matches the label of every pass draw records.
    DeviceDescriptor desc{"korvane-panel", {}};
    auto dev = adapter->request_device(desc);
    if (!dev) return fail("device: " + dev.error());
    device = dev.take();
    auto caps = surface->capabilities(*adapter);
    if (!caps || caps.value().formats.empty()) return fail("format: no surface format");
    SurfaceConfiguration config;
    config.format = caps.value().formats.front();
    config.width = w;
    config.height = h;
    config.present_mode = caps.value().present_modes.front();
    auto configured = surface->configure(*device, config);
    if (!configured) return fail("configure: " + configured.error());
    renderer = device->create_renderer(config.format);
    if (!renderer) return fail("renderer: shaders did not build");
  }

  // The clear colour is copied into the pass, so each call may clear differently.
  std::vector<uint8_t> draw(gui::FullOutput& out, gui::Context& ctx, const double clear[4]) {
    const auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    for (const auto& [id, delta] : out.textures_delta.set) renderer->update_texture(id, delta);
    EXPECT_EQ(surface->acquire(), AcquireStatus::Success);
    RenderPassDescriptor pass{"korvane-panel", {clear[0], clear[1], clear[2], clear[3]}};
    renderer->render(pass, primitives, {width, height, out.pixels_per_point});
    surface->present();
    // Freed textures are released only after the frame has rendered and presented, so primitives
    // in this frame could still sample them.
    for (gui::TextureId id : out.textures_delta.free) renderer->free_texture(id);
    return surface->read_pixels();
  }

  std::string error;
  uint32_t width, height;
  std::unique_ptr<Instance> instance;
  std::unique_ptr<Surface> surface;
  std::unique_ptr<Adapter> adapter;
  std::unique_ptr<Device> device;
  std::unique_ptr<Renderer> renderer;

 private:
  // Every failure message carries this prefix and the failing step, and is shown when a test
  // asserts error is empty.
  void fail(std::string e) { error = "EGL could not start an off-screen OpenGL 3.3 target: " + std::move(e); }
};

// screen_rect is in points, which is the pixel size divided by ppp; for example 64 pixels at ppp 2
// gives 32 points.
gui::RawInput screen(float w, float h, float ppp = 1.0f) {
  gui::RawInput in;
  in.screen_rect = Rect::from_min_size({0, 0}, {w / ppp, h / ppp});
  in.pixels_per_point = ppp;
  return in;
}

// The rows are row-major at 4 bytes per pixel; (60, 2) in a 64-wide image starts at (2 × 64 + 60)
// × 4 = 752.
const uint8_t* pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  return &rgba[(size_t{y} * width + x) * 4];
}

TEST(OffscreenRender, BlendsPremultipliedClipsAndSamplesTextures) {
  Offscreen gpu(64, 48);
  ASSERT_TRUE(gpu.error.empty()) << gpu.error;
  // 2048 is the Limits default, and the device is requested with default limits.
  EXPECT_GE(gpu.device->limits().max_texture_dimension_2d, 2048u);
  gui::Context ctx;
  gui::TextureHandle checker;
  gui::FullOutput out = ctx.run(screen(64, 48), [&](gui::Ui& ui) {
    const gui::Painter p = ui.painter();
    p.rect_filled(Rect::from_min_size({0, 0}, {32, 48}), 0, gui::colors::white);
    // Black at half alpha over white and over the clear colour.
    p.rect_filled(Rect::from_min_size({4, 4}, {48, 8}), 0, Color32::black_alpha(128));
    // Clipped to the left half: nothing may land right of x = 32.
    p.with_clip_rect(Rect::from_min_size({0, 0}, {32, 48})).rect_filled(Rect::from_min_size({4, 16}, {56, 8}), 0,
                                                                         Color32::from_rgb(200, 0, 0));
    // This is a 2×2 image drawn into a 20×20 rect at (40, 28) with nearest filtering, so each
    // texel fills a 10×10 quadrant.
    gui::ColorImage img(2, 2);
    img.at(0, 0) = Color32::from_rgb(255, 0, 0);
    img.at(1, 0) = Color32::from_rgb(0, 255, 0);
    img.at(0, 1) = Color32::from_rgb(0, 0, 255);
    // A white texel with zero alpha is fully transparent, so the clear colour shows through it.
    img.at(1, 1) = Color32::from_rgba_unmultiplied(255, 255, 255, 0);
    gui::TextureOptions nearest{gui::TextureFilter::Nearest, gui::TextureFilter::Nearest};
    checker = ui.ctx().load_texture("checker", img, nearest);
    p.image(checker.id(), Rect::from_min_size({40, 28}, {20, 20}), Rect::from_min_max({0, 0}, {1, 1}),
            gui::colors::white);
  });
  const double clear[4] = {7 / 255.0, 10 / 255.0, 18 / 255.0, 1.0};
  const auto px = gpu.draw(out, ctx, clear);
  ASSERT_EQ(px.size(), 64u * 48u * 4u);
  // Colour channels may be off by one; alpha must be exactly 255 because the clear colour is
  // opaque.
  auto expect_px = [&](uint32_t x, uint32_t y, int r, int g, int b) {
    const uint8_t* p = pixel(px, 64, x, y);
    EXPECT_NEAR(p[0], r, 1) << x << "," << y;
    EXPECT_NEAR(p[1], g, 1) << x << "," << y;
    EXPECT_NEAR(p[2], b, 1) << x << "," << y;
    EXPECT_EQ(p[3], 255) << x << "," << y;
  };
  expect_px(60, 2, 7, 10, 18);  // the clear colour
  expect_px(2, 40, 255, 255, 255);
  // 255 * (1 - 128/255) = 127 over white; 7 * 127/255 = 3.5 over the clear colour.
  expect_px(10, 8, 127, 127, 127);
  // The same factor of 127/255 darkens green 10 to 5 and blue 18 to 9.
  expect_px(40, 8, 3.5, 5, 9);
  // This point lies inside both the red rect and its clip, over the white half.
  expect_px(20, 20, 200, 0, 0);
  // This point is inside the red rect but right of the clip at x = 32, so only the clear colour
  // remains.
  expect_px(40, 20, 7, 10, 18);
  // (44, 32) falls in the top-left quadrant, which is texel (0, 0), red; the next two checks hit
  // the top-right green texel and the bottom-left blue one.
  expect_px(44, 32, 255, 0, 0);
  expect_px(56, 32, 0, 255, 0);
  expect_px(44, 44, 0, 0, 255);
  expect_px(56, 44, 7, 10, 18);  // transparent texel shows the clear colour
}

// Each pass clears to its own colour, and the read-back rows are RGBA top to bottom of the
// configured size, whichever of the offered formats was chosen.
TEST(OffscreenRender, EachPassClearsToItsColourAndReadsBackWhole) {
  // At 5 × 3 the read-back must be exactly 60 bytes.
  Offscreen gpu(5, 3);
  ASSERT_TRUE(gpu.error.empty()) << gpu.error;
  gui::Context ctx;
  // An empty UI gives no primitives, so every pixel is the clear colour.
  gui::FullOutput out = ctx.run(screen(5, 3), [](gui::Ui&) {});
  const double first[4] = {7 / 255.0, 10 / 255.0, 18 / 255.0, 1.0};
  const double second[4] = {1.0, 128 / 255.0, 0.0, 1.0};
  // The order first, second, first shows that a pass does not keep the previous pass's colour.
  for (const double* clear : {first, second, first}) {
    const auto px = gpu.draw(out, ctx, clear);
    ASSERT_EQ(px.size(), 5u * 3u * 4u);
    for (size_t i = 0; i < px.size(); i += 4) {
      // The stored 8-bit value is the rounded clear, for example 128 / 255 × 255 = 128.
      EXPECT_EQ(px[i], std::lround(clear[0] * 255)) << i / 4;
      EXPECT_EQ(px[i + 1], std::lround(clear[1] * 255)) << i / 4;
      EXPECT_EQ(px[i + 2], std::lround(clear[2] * 255)) << i / 4;
      EXPECT_EQ(px[i + 3], 255) << i / 4;
    }
  }
  // The surface is reconfigured to 4×2 once per offered format with a fresh renderer each time;
  // channel order must read back as RGBA even for BGRA formats.
  auto caps = gpu.surface->capabilities(*gpu.adapter);
  ASSERT_TRUE(caps);
  for (TextureFormat f : caps.value().formats) {
    SurfaceConfiguration config;
    config.format = f;
    config.width = 4;
    config.height = 2;
    config.present_mode = caps.value().present_modes.front();
    ASSERT_TRUE(gpu.surface->configure(*gpu.device, config));
    auto renderer = gpu.device->create_renderer(f);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(gpu.surface->acquire(), AcquireStatus::Success);
    // An empty primitive list makes this pass a pure clear.
    renderer->render({"korvane-panel", {second[0], second[1], second[2], 1}}, {}, {4, 2, 1.0f});
    gpu.surface->present();
    const auto px = gpu.surface->read_pixels();
    ASSERT_EQ(px.size(), 4u * 2u * 4u);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 128);
    EXPECT_EQ(px[2], 0);
  }
}

TEST(OffscreenRender, TextureDeltasCreateUpdateAndFree) {
  Offscreen gpu(8, 8);
  ASSERT_TRUE(gpu.error.empty()) << gpu.error;
  gui::Context ctx;
  std::optional<gui::TextureHandle> tex;
  // Holding the handle in an optional lets the test drop it with reset later.
  tex = ctx.load_texture("t", gui::ColorImage(4, 4, gui::colors::white), {});
  // A patch with nonzero alpha replaces all 4×4 texels at offset (0, 0); a zero-alpha patch leaves
  // the texture as it is.
  auto frame = [&](Color32 patch) {
    gui::FullOutput out = ctx.run(screen(8, 8), [&](gui::Ui& ui) {
      if (!tex) return;
      if (patch.a) tex->set(gui::ColorImage(4, 4, patch), std::pair{0u, 0u});
      ui.painter().image(tex->id(), Rect::from_min_size({0, 0}, {8, 8}), Rect::from_min_max({0, 0}, {1, 1}),
                         gui::colors::white);
    });
    const double clear[4] = {0, 0, 0, 1};
    return gpu.draw(out, ctx, clear);
  };
  // The white texture fills the whole 8×8 screen, so the first red byte is 255.
  EXPECT_EQ(frame({})[0], 255);
  EXPECT_EQ(gpu.renderer->texture_count(), 2u);  // the atlas and ours
  const auto patched = frame(Color32::from_rgb(10, 20, 30));
  // The patched texels read back as 10, 20, 30 because the image's white tint leaves them
  // unchanged.
  EXPECT_EQ(patched[0], 10);
  EXPECT_EQ(patched[2], 30);
  // After the handle is dropped, the next frame's delta is expected to free the texture, leaving
  // only the atlas.
  tex.reset();
  frame({});
  EXPECT_EQ(gpu.renderer->texture_count(), 1u);
}

// The golden lives in gui/gpu/testdata/scene.png. To write it anew after an intended change:
//   KORVANE_UPDATE_GOLDENS=1 ctest --test-dir build/release -R OffscreenRender.SceneMatchesGolden
TEST(OffscreenRender, SceneMatchesGolden) {
  // That is 36000 pixels, so up to 180 may differ beyond the channel tolerance.
  constexpr uint32_t kW = 240, kH = 150;
  Offscreen gpu(kW, kH);
  ASSERT_TRUE(gpu.error.empty()) << gpu.error;
  gui::Context ctx;
  // Text is rasterised with the fixture's DejaVu fonts, so the golden depends on those fonts.
  ctx.set_fonts(gui::testing::dejavu_fonts());
  gui::TextureHandle tex;
  gui::FullOutput out = ctx.run(screen(kW, kH), [&](gui::Ui& ui) {
    const gui::Painter p = ui.painter();
    p.rect_filled(Rect::from_min_size({0, 0}, {kW, kH}), 0, Color32::hex(0x14180f));
    p.rect(Rect::from_min_size({10, 10}, {100, 40}), 6, Color32::hex(0x2a2e33), {1, Color32::hex(0xe3a545)});
    p.text({60, 30}, gui::Align2::center_center(), "Tolva 0.9", {13, gui::FontFamily::Proportional},
           Color32::hex(0xd9dce1));
    p.text({230, 12}, gui::Align2::right_top(), "-12.5 dB", {11, gui::FontFamily::Monospace}, gui::colors::white, 0.5f);
    p.circle({170, 60}, 24, Color32::hex(0x34383f), {1, Color32::hex(0x4a4f58)});
    std::vector<Vec2> arc;
    // This builds 41 points on radius 30 around (170, 60), running from angle 2.356 to 2.356 +
    // 4.712 × 0.7 ≈ 5.654 radians.
    for (int i = 0; i <= 40; ++i) {
      const float a = 2.356f + 4.712f * static_cast<float>(i) / 40.0f * 0.7f;
      arc.push_back({170 + 30 * std::cos(a), 60 + 30 * std::sin(a)});
    }
    p.line(arc, {3, Color32::hex(0xff7a1a)});
    // An unmultiplied alpha of 180 exercises premultiplication before blending.
    p.convex_polygon({{20, 130}, {50, 80}, {80, 130}}, Color32::from_rgba_unmultiplied(111, 227, 204, 180),
                     {1.5f, gui::colors::white});
    gui::ColorImage img(16, 16);
    // This makes 4×4 blocks that alternate with (x/4 + y/4) parity; for example (5, 0) gives 1 and
    // takes the first colour.
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) img.at(x, y) = ((x / 4 + y / 4) % 2) ? Color32::hex(0xd96ad8) : Color32::hex(0x7b61f2);
    tex = ui.ctx().load_texture("squares", img, {gui::TextureFilter::Nearest, gui::TextureFilter::Nearest});
    // The image is rotated by π/6 about its own centre and sampled with nearest filtering.
    p.image_rotated(tex.id(), Rect::from_center_size({130, 115}, {40, 40}), std::numbers::pi_v<float> / 6,
                    {130, 115}, Rect::from_min_max({0, 0}, {1, 1}), gui::colors::white);
    // The clip cuts the rect spanning (170, 90) to (220, 130) down to (180, 95) to (220, 130), and
    // opacity 0.5 halves what is left.
    gui::Painter faded = p.with_clip_rect(Rect::from_min_max({180, 95}, {230, 140}));
    faded.set_opacity(0.5f);
    faded.rect_filled(Rect::from_min_size({170, 90}, {50, 40}), 4, Color32::hex(0xe06a5e));
  });
  const double clear[4] = {0, 0, 0, 1};
  const auto px = gpu.draw(out, ctx, clear);
  ASSERT_EQ(px.size(), size_t{kW} * kH * 4);

  // The path is relative, so it resolves against the test's working directory.
  const char* golden = "testdata/scene.png";
  if (const char* update = std::getenv("KORVANE_UPDATE_GOLDENS"); update && *update == '1') {
    ASSERT_EQ(gui::write_png_file(golden, {kW, kH, px}), "");
    GTEST_SKIP() << "wrote " << golden;
  }
  auto read = gui::read_png_file(golden);
  ASSERT_TRUE(std::holds_alternative<gui::RgbaImage>(read)) << std::get<gui::PngError>(read).message;
  const auto& want = std::get<gui::RgbaImage>(read);
  ASSERT_EQ(want.width, kW);
  ASSERT_EQ(want.height, kH);
  constexpr int kChannelTolerance = 24;
  constexpr double kMaxDifferingFraction = 0.005;
  size_t differing = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    for (size_t c = 0; c < 4; ++c) {
      // The break counts each pixel at most once, as in expect_close_to_image.
      if (std::abs(int{px[i + c]} - int{want.rgba[i + c]}) > kChannelTolerance) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(static_cast<double>(differing) / (kW * kH), kMaxDifferingFraction) << differing << " pixels differ";
}

}  // namespace
}  // namespace korvane::gpu
