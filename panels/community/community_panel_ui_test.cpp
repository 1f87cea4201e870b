/*
 * Runs the community panel through whole toolkit frames against a live Tolva instance and inspects
 * the shapes that come out. Helpers reduce the output to textured quads named through the panel's
 * texture cache, to text strings, and to counts of shapes by variant index. The fixtures cover
 * Tolva's own panel and the fallbacks when images or the description fail. They also cover knob
 * drags and double clicks with their gestures and audible effect, and a hand-built set of slider,
 * toggle, choice and film-strip widgets.
 */
#include "panels/community/community_panel_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/clap_host/audio_buffers.h"
#include "panels/community/default_panel.h"
#include "panels/community/testing/tolva_panel_fixture.h"

namespace korvane::panels {
namespace {

using testing::PanelFrames;
using testing::TolvaInstance;

// A textured quad reduced to its texture's name, its tint and its four corners.
struct Quad {
  std::string image;
  gui::Color32 tint;
  std::array<gui::Vec2, 4> corners;

  // The midpoint of the diagonal from corner 0 to corner 2, which stays the centre under any
  // rotation.
  gui::Vec2 centre() const { return (corners[0] + corners[2]) * 0.5f; }
  // The length of the edge from corner 0 to corner 1, unchanged by rotation.
  float width() const { return std::hypot(corners[1].x - corners[0].x, corners[1].y - corners[0].y); }
  // Of the top edge, clockwise on screen.
  double turn_degrees() const {
    // Screen y grows downward, so a positive angle is a clockwise turn.
    return std::atan2(corners[1].y - corners[0].y, corners[1].x - corners[0].x) * 180.0 / std::numbers::pi;
  }
};

// Each quad is named by the cache entry whose handle has the quad's texture id, or "?" when none
// matches. Failed entries hold none and are skipped.
std::vector<Quad> quads(const CommunityPanel& panel, const gui::FullOutput& out) {
  std::vector<Quad> found;
  for (const gui::ClippedShape& s : out.shapes) {
    const auto* q = std::get_if<gui::QuadShape>(&s.shape);
    if (q == nullptr) continue;
    std::string name = "?";
    for (const auto& [n, handle] : panel.textures) {
      if (handle && handle->id() == q->texture) name = n;
    }
    found.push_back({name, q->tint, q->corners});
  }
  return found;
}

std::vector<std::string> texts(const gui::FullOutput& out) {
  std::vector<std::string> found;
  for (const gui::ClippedShape& s : out.shapes) {
    if (const auto* t = std::get_if<gui::TextShape>(&s.shape)) found.push_back(t->galley->text);
  }
  return found;
}

std::vector<std::string> images_of(const std::vector<Quad>& qs) {
  std::vector<std::string> names;
  for (const Quad& q : qs) names.push_back(q.image);
  return names;
}

// Counts shapes whose variant index equals `variant`; the constants below must match the shape
// variant's order.
std::size_t count_of(const gui::FullOutput& out, std::size_t variant) {
  std::size_t n = 0;
  for (const gui::ClippedShape& s : out.shapes) n += s.shape.index() == variant ? 1 : 0;
  return n;
}

// Indices of the circle, path and quad alternatives within the shape variant.
constexpr std::size_t circle_shape = 1, path_shape = 2, quad_shape = 5;

class TolvaPanelTest : public ::testing::Test {
 protected:
  // Dereferences the optional unchecked, so every test in this fixture needs a panel state for
  // kvn:tolva.
  TolvaPanelTest() : panel(*panel_state_for_plugin("kvn:tolva")) {}

  TolvaInstance tolva;
  CommunityPanel panel;
  PanelFrames frames;
};

TEST_F(TolvaPanelTest, DefaultsTurnTheKnobsAndBlendStagesOneAndTwo) {
  const gui::FullOutput out = frames.frame(panel, *tolva.params);
  const std::vector<Quad> qs = quads(panel, out);
  // Paint order: backdrop, logo, the large BITE knob, the two blended stage images, then the six
  // small knobs.
  ASSERT_EQ(images_of(qs), (std::vector<std::string>{"bg.png", "logo.png", "knob.png", "tolva1.png", "tolva2.png",
                                                     "knob.png", "knob.png", "knob.png", "knob.png", "knob.png",
                                                     "knob.png"}));
  // bite_db 24 of 0..40 dB is 0.6 of the way: stage 1.8, the upper image at 0.8 · 255.
  EXPECT_EQ(qs[3].tint, gui::colors::white);
  EXPECT_EQ(qs[4].tint, gui::Color32::white_alpha(204));
  // The upper stage image covers 420, 76 to 860, 376.
  EXPECT_EQ(qs[4].corners[0], (gui::Vec2{420, 76}));
  EXPECT_EQ(qs[4].corners[2], (gui::Vec2{860, 376}));

  // Each knob image turns by (n − 0.5) · 270 degrees about its box centre. Positions by
  // hand: linear for dB and %, ln(v / min) / ln(max / min) for Hz.
  struct Turn {
    std::size_t quad;
    gui::Vec2 centre;
    float size;
    double degrees;
  };
  // The size column is the box width; the small knobs are 60 points and BITE is 170.
  const Turn turns[] = {
      {2, {220, 297}, 170, 27.0},                                                       // bite 24 dB
      {5, {449, 430}, 60, -54.0},                                                       // sputter 30 %
      {6, {527, 430}, 60, (30.0 / 70.0 - 0.5) * 270.0},                                 // gate −50 dB
      {7, {605, 430}, 60, (std::log(1600.0 / 300.0) / std::log(20.0) - 0.5) * 270.0},  // mud 1600 Hz
      {8, {683, 430}, 60, 0.0},                                                         // sub 50 %
      {9, {761, 430}, 60, (std::log(110.0 / 50.0) / std::log(5.0) - 0.5) * 270.0},     // sub 110 Hz
      {10, {839, 430}, 60, 45.0},                                                       // out 0 dB
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE(t.quad);
    EXPECT_NEAR(qs[t.quad].turn_degrees(), t.degrees, 1e-3);
    EXPECT_NEAR(qs[t.quad].centre().x, t.centre.x, 1e-3);
    EXPECT_NEAR(qs[t.quad].centre().y, t.centre.y, 1e-3);
    EXPECT_NEAR(qs[t.quad].width(), t.size, 1e-3);
  }
  // Seven image knobs times three shadow discs gives 21 circles.
  EXPECT_EQ(count_of(out, circle_shape), 21u);  // three shadow discs under each image knob

  // Knob captions alternate with their value read-outs; the tagline falls between BITE and
  // SPUTTER.
  EXPECT_EQ(texts(out), (std::vector<std::string>{
                            "BITE", "+24.0 dB", "SWAMP BASS FUZZ  \u00b7  CLEAN SUB UNDERNEATH",
                            "SPUTTER", "30.00 %", "GATE", "-50.0 dB", "MUD", "1.60 kHz", "SUB", "50.00 %",
                            "SUB FREQ", "110 Hz", "OUTPUT", "+0.0 dB"}));
  // Drawing with no input queues nothing for the plugin.
  EXPECT_FALSE(tolva.self->panel_in.pop().has_value());
}

TEST_F(TolvaPanelTest, EveryShapeStaysInsideTheCanvas) {
  // A wider window: the canvas keeps its aspect, centred, and nothing spills into the margins.
  gui::RawInput in;
  // 1200 points wide for a 960 × 540 design at scale 1, which leaves (1200 − 960) / 2 = 120 on
  // each side.
  in.screen_rect = gui::Rect::from_min_size({0, 0}, {1200, 540});
  const gui::FullOutput out = frames.ctx.run(in, [&](gui::Ui& ui) {
    community_panel_ui(panel, *tolva.params, ui, ui.max_rect());
  });
  const gui::Rect canvas = gui::Rect::from_min_size({120, 0}, {960, 540});
  for (const gui::ClippedShape& s : out.shapes) {
    // Tooltips draw on their own layer and are not bound by the canvas.
    if (s.layer == gui::Layer::Tooltip) continue;
    EXPECT_GE(s.clip_rect.left(), canvas.left());
    EXPECT_LE(s.clip_rect.right(), canvas.right());
  }
  // The first quad is the backdrop, whose corner lands exactly at the canvas's top left.
  EXPECT_EQ(quads(panel, out)[0].corners[0], canvas.min);
}

TEST_F(TolvaPanelTest, BadImagesFallBackToPaintedKnobsAndMissingPictures) {
  // Four bytes that start like a PNG but stop there, so knob.png fails to decode.
  panel.images["knob.png"] = {0x89, 'P', 'N', 'G'};
  panel.images.erase("tolva2.png");
  const gui::FullOutput out = frames.frame(panel, *tolva.params);
  // Neither knob images nor the second stage image appear; the first stage image is drawn alone.
  EXPECT_EQ(images_of(quads(panel, out)), (std::vector<std::string>{"bg.png", "logo.png", "tolva1.png"}));
  for (const gui::ClippedShape& s : out.shapes) {  // no shadows without the image
    if (const auto* c = std::get_if<gui::CircleShape>(&s.shape)) {
      // The outermost shadow disc's fill never appears, so no image-knob shadows were drawn.
      EXPECT_NE(c->fill, gui::Color32::black_alpha(26));
    }
  }
  EXPECT_GE(count_of(out, path_shape), 7u);    // seven painted knobs with their arcs
  // The captions and read-outs do not depend on the knob images.
  EXPECT_EQ(texts(out).size(), 15u);           // labels and read-outs unchanged
}

TEST(CommunityPanelUi, ABadDescriptionShowsTheDefaultGridOfPaintedKnobs) {
  TolvaInstance tolva;
  const community::CommunityAssets& assets = *community::community_assets();
  std::string too_many = R"({"size":[400,300],"widgets":[)";
  // 257 labels, one past max_panel_widgets.
  for (int i = 0; i < 257; ++i) too_many += std::string(i ? "," : "") + R"({"type":"label","text":"x","x":0,"y":0})";
  too_many += "]}";
  const std::string_view names[] = {"bite_db", "sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"};
  // A size with one number, text that is not JSON, and a widget count over the cap each fail to
  // parse.
  for (const std::string& text : {std::string(R"({"size":[960]})"), std::string("not json"), too_many}) {
    SCOPED_TRACE(text.substr(0, 20));
    std::optional<CommunityPanel> panel = panel_state_from("kvn:tolva", text, assets.files);
    ASSERT_TRUE(panel);
    // Every failure yields the same default spec built from the module name and its seven
    // parameter names, and drops the images.
    EXPECT_EQ(panel->spec, default_panel_spec("Tolva", names));
    EXPECT_TRUE(panel->images.empty());
    PanelFrames frames;
    const gui::FullOutput out = frames.frame(*panel, *tolva.params);
    // With no images there are no quads; every knob is painted.
    EXPECT_EQ(count_of(out, quad_shape), 0u);
    EXPECT_GE(count_of(out, path_shape), 7u);
    // The title first, then one caption per knob, with no value read-outs.
    EXPECT_EQ(texts(out),
              (std::vector<std::string>{"TOLVA", "BITE", "SPUTTER", "GATE", "MUD", "SUB", "SUB", "OUT"}));
  }
}

// The pointer presses on BITE, rises 57 points over a few frames and lets go.
std::vector<std::vector<gui::Event>> bite_drag() {
  const gui::Vec2 at{220, 297};
  std::vector<std::vector<gui::Event>> script;
  script.push_back({gui::event::PointerMoved{at}});
  script.push_back({gui::event::PointerButton{at, gui::PointerButton::Primary, true, {}}});
  // Ten moves in 6-point steps, from 3 to 57 points up.
  for (float dy = 3; dy <= 57; dy += 6) script.push_back({gui::event::PointerMoved{{at.x, at.y - dy}}});
  // The final position is repeated in its own frame before the release.
  script.push_back({gui::event::PointerMoved{{at.x, at.y - 57}}});
  script.push_back({gui::event::PointerButton{{at.x, at.y - 57}, gui::PointerButton::Primary, false, {}}});
  return script;
}

// Keeps the buffers and the sine's phase across blocks, so consecutive blocks join without a jump.
struct Audio {
  host::AudioBuffers buffers = host::AudioBuffers::stereo(512);
  double phase = 0;
};

// One block of a 55 Hz bass note; the output's left channel is appended to `into`.
void play(TolvaInstance& t, Audio& a, std::vector<float>& into) {
  constexpr std::uint32_t frames = 512;
  double phase = a.phase;
  for (std::uint32_t c = 0; c < 2; ++c) {
    // Both channels restart from the saved phase so they carry the same sine; the phase left after
    // the second pass carries on into the next block.
    phase = a.phase;
    float* in = a.buffers.input(0, c);
    for (std::uint32_t i = 0; i < frames; ++i, phase += 55.0 / 48000.0) {
      in[i] = 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
    }
  }
  a.phase = phase;
  clap_process p{};
  // −1 tells the plugin that no steady time is available.
  p.steady_time = -1;
  p.frames_count = frames;
  p.audio_inputs = a.buffers.clap_inputs();
  p.audio_outputs = a.buffers.clap_outputs();
  p.audio_inputs_count = a.buffers.input_count();
  p.audio_outputs_count = a.buffers.output_count();
  ASSERT_EQ(t.plugin->process(t.plugin, &p), CLAP_PROCESS_CONTINUE);
  const float* out = a.buffers.output(0, 0);
  // Only the left output channel is kept for comparison.
  into.insert(into.end(), out, out + frames);
}

// RMS of the sample-by-sample difference from index `from` to the end; `b` must be at least as
// long as `a`.
double rms_difference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < a.size(); ++i) sum += (a[i] - b[i]) * double{a[i] - b[i]};
  return std::sqrt(sum / static_cast<double>(a.size() - from));
}

TEST_F(TolvaPanelTest, DraggingBiteMovesTheStagesAndChangesTheSound) {
  TolvaInstance untouched;
  ASSERT_TRUE(tolva.plugin->activate(tolva.plugin, 48000.0, 1, 512));
  ASSERT_TRUE(untouched.plugin->activate(untouched.plugin, 48000.0, 1, 512));
  Audio dragged_audio, plain_audio;
  std::vector<float> dragged, plain;
  for (int block = 0; block < 8; ++block) {
    play(tolva, dragged_audio, dragged);
    play(untouched, plain_audio, plain);
  }
  // Two instances with the same settings and input must give bit-identical output before the drag.
  ASSERT_EQ(dragged, plain);  // the same module, settings and input

  const std::size_t bite = *tolva.self->params->position_of_name("bite_db");
  bool held_open = false;
  for (std::vector<gui::Event>& events : bite_drag()) {
    frames.frame(panel, *tolva.params, std::move(events));
    // At some frame during the drag, the only open gesture is the one on bite_db.
    held_open = held_open || tolva.open_gestures == std::vector<std::size_t>{bite};
  }
  EXPECT_TRUE(held_open);
  // The gesture is closed again after the release.
  EXPECT_TRUE(tolva.open_gestures.empty());
  // 57 of the 190 points of a knob's whole range: 0.3 · 40 dB up from 24.
  EXPECT_NEAR(tolva.value("bite_db"), 36.0, 1e-9);
  EXPECT_NEAR(untouched.value("bite_db"), 24.0, 1e-9);

  const gui::FullOutput after = frames.frame(panel, *tolva.params);
  const std::vector<Quad> qs = quads(panel, after);
  ASSERT_GE(qs.size(), 5u);
  // 36 of 0..40 dB is n 0.9, and (0.9 − 0.5) · 270 = 108 degrees.
  EXPECT_NEAR(qs[2].turn_degrees(), 108.0, 1e-3);  // (0.9 − 0.5) · 270
  // At n 0.9 the blend moves on to stages two and three. The upper image's alpha of 0.7 · 255 =
  // 178.5 is expected as 178.
  EXPECT_EQ(qs[3].image, "tolva2.png");
  EXPECT_EQ(qs[4].image, "tolva3.png");
  EXPECT_EQ(qs[4].tint, gui::Color32::white_alpha(178));  // stage 2.7
  EXPECT_EQ(texts(after)[1], "+36.0 dB");

  // After 8 blocks, `from` is 4096 samples in; skipping a further 2048 compares only the last four
  // blocks of the second run.
  const std::size_t from = dragged.size();
  for (int block = 0; block < 8; ++block) {
    play(tolva, dragged_audio, dragged);
    play(untouched, plain_audio, plain);
  }
  // Nothing is left queued for the plugin after the blocks are processed.
  EXPECT_FALSE(tolva.self->panel_in.pop().has_value());
  EXPECT_GT(rms_difference(dragged, plain, from + 2048), 0.01);
}

TEST_F(TolvaPanelTest, DoubleClickOnATurnedKnobResetsItInOneGesture) {
  // Stores 30 directly into the instance, with no gesture, so the knob starts away from its
  // default of 24.
  tolva.params->instance.store(*tolva.self->params->position_of_name("bite_db"), 30.0);
  const gui::Vec2 at{220, 297};
  frames.frame(panel, *tolva.params, {gui::event::PointerMoved{at}});
  // Two press-and-release pairs over four frames make the second click a double click.
  for (int click = 0; click < 2; ++click) {
    frames.frame(panel, *tolva.params, {gui::event::PointerButton{at, gui::PointerButton::Primary, true, {}}});
    frames.frame(panel, *tolva.params, {gui::event::PointerButton{at, gui::PointerButton::Primary, false, {}}});
  }
  EXPECT_NEAR(tolva.value("bite_db"), 24.0, 1e-9);
  EXPECT_TRUE(tolva.open_gestures.empty());
}


// A slider, an image toggle and a choice over Tolva's parameters, at scale 1.
class WidgetsTest : public ::testing::Test {
 protected:
  // A 960 × 540 spec, drawn at scale 1. The slider is square, so it is vertical. The toggle's on
  // image loads and its off image is absent.
  WidgetsTest() {
    panel.spec = Spec{.size = {960, 540}};
    panel.spec.widgets = {
        Slider{.param = "sub", .x = 20, .y = 20, .w = 40, .h = 40},
        Toggle{.param = "sub", .x = 100, .y = 20, .w = 60, .h = 30, .label = "SUB", .on = "knob.png", .off = "missing.png"},
        Choice{.param = "gate_db", .x = 200, .y = 20, .w = 150, .h = 24, .options = {"a", "b", "c"}},
    };
    // Gives the toggle's knob.png real bytes to decode.
    panel.images = community::community_assets()->files;
  }

  // Moves the pointer in a frame of its own, then presses and releases in separate frames.
  void click(gui::Vec2 at) {
    frames.frame(panel, *tolva.params, {gui::event::PointerMoved{at}});
    frames.frame(panel, *tolva.params, {gui::event::PointerButton{at, gui::PointerButton::Primary, true, {}}});
    frames.frame(panel, *tolva.params, {gui::event::PointerButton{at, gui::PointerButton::Primary, false, {}}});
  }

  // Drains the plugin's panel queue and returns each event's kind in order.
  std::vector<std::int32_t> queued_kinds() {
    std::vector<std::int32_t> kinds;
    while (auto e = tolva.self->panel_in.pop()) kinds.push_back(e->kind);
    return kinds;
  }

  TolvaInstance tolva;
  CommunityPanel panel;
  PanelFrames frames;
};

TEST_F(WidgetsTest, ASquareSliderIsVerticalAndFillsFromTheBottom) {
  // The slider's box spans 20..60 on both axes, so its centre is (40, 40).
  const gui::FullOutput out = frames.frame(panel, *tolva.params);
  std::vector<gui::Rect> rects;
  std::vector<gui::Vec2> discs;
  for (const gui::ClippedShape& s : out.shapes) {
    if (const auto* r = std::get_if<gui::RectShape>(&s.shape)) rects.push_back(r->rect);
    if (const auto* c = std::get_if<gui::CircleShape>(&s.shape)) discs.push_back(c->center);
  }
  // The canvas fill, the track 8.8 wide (0.22 · 40) over the full height, the fill up to the middle.
  ASSERT_GE(rects.size(), 3u);
  EXPECT_EQ(rects[1], gui::Rect::from_center_size({40, 40}, {8.8f, 40}));
  EXPECT_EQ(rects[2], gui::Rect::from_min_max({35.6f, 40}, {44.4f, 60}));
  ASSERT_FALSE(discs.empty());
  EXPECT_EQ(discs[0], (gui::Vec2{40, 40}));  // sub 50 % of 0..100
}

TEST_F(WidgetsTest, DoubleClickOnASliderAtItsDefaultStillWritesIt) {
  click({40, 30});
  // The first click is a single click, which writes nothing.
  EXPECT_TRUE(queued_kinds().empty());  // a click alone writes nothing
  click({40, 30});
  // The second click counts as a double click. Its reset is wrapped in a begin and an end, even
  // though sub is already at its default of 50.
  EXPECT_EQ(queued_kinds(), (std::vector<std::int32_t>{kPanelBegin, kPanelValue, kPanelEnd}));
  EXPECT_EQ(tolva.value("sub"), 50.0);
}

TEST_F(WidgetsTest, TheToggleShowsItsImageOnlyWhileItLoads) {
  // sub at 50 is on: the "on" image. Clicked, it is off, and "off" does not load: the drawn switch.
  EXPECT_EQ(images_of(quads(panel, frames.frame(panel, *tolva.params))), (std::vector<std::string>{"knob.png"}));
  // The toggle's box starts at 100, 20 and is 60 × 30, so (130, 35) is its centre.
  click({130, 35});
  EXPECT_EQ(tolva.value("sub"), 0.0);
  const gui::FullOutput off = frames.frame(panel, *tolva.params);
  EXPECT_TRUE(quads(panel, off).empty());
  // The drawn switch shows its label, followed by the choice's three options.
  EXPECT_EQ(texts(off), (std::vector<std::string>{"SUB", "a", "b", "c"}));
  click({130, 35});  // the drawn switch answers under the same identity
  EXPECT_EQ(tolva.value("sub"), 1.0);
}

TEST_F(WidgetsTest, AChoiceCountsItsOptionsFromTheParametersMinimum) {
  // (275, 32) lies within the 150-wide choice box at x 200..350.
  click({275, 32});  // "b" on gate_db, −80..−10 dB
  EXPECT_EQ(tolva.value("gate_db"), -79.0);
  EXPECT_EQ(queued_kinds(), (std::vector<std::int32_t>{kPanelBegin, kPanelValue, kPanelEnd}));
  click({225, 32});  // "a"
  EXPECT_EQ(tolva.value("gate_db"), -80.0);
}

TEST_F(WidgetsTest, AFilmStripKnobShowsTheFrameOfItsPosition) {
  // sub at 50 % is n = 0.5: frame round(0.5 · 35) = 18 of 36, drawn upright.
  panel.spec.widgets = {Knob{.param = "sub", .x = 10, .y = 10, .size = 64, .image = "knob.png", .frames = 36}};
  const gui::FullOutput out = frames.frame(panel, *tolva.params);
  std::vector<const gui::QuadShape*> strips;
  for (const gui::ClippedShape& s : out.shapes) {
    if (const auto* q = std::get_if<gui::QuadShape>(&s.shape)) strips.push_back(q);
  }
  ASSERT_EQ(strips.size(), 1u);
  // The strip fills the knob's box exactly, from (10, 10) to (74, 74).
  EXPECT_EQ(strips[0]->corners[0], (gui::Vec2{10, 10}));
  EXPECT_EQ(strips[0]->corners[2], (gui::Vec2{74, 74}));
  EXPECT_FLOAT_EQ(strips[0]->uvs[0].y, 18.0f / 36.0f);
  EXPECT_FLOAT_EQ(strips[0]->uvs[2].y, 19.0f / 36.0f);
  EXPECT_EQ(count_of(out, circle_shape), 0u);  // the strip draws its own shadow
}

}  // namespace
}  // namespace korvane::panels
