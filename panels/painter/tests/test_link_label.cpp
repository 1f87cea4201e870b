/*
 * Tests link_label's idle, hover and click behaviour against a recording opener installed for each
 * test. A second test checks the system opener: with no opener set, open_url_in_browser runs the
 * first xdg-open found on PATH. Here that is a script that writes its argument count and its
 * arguments to a file. The odd link checks that the link arrives as one argument with its shell
 * characters intact.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/testing/eventually.h"
#include "panels/painter/paint_helpers.h"
#include "panels/painter/tests/frame_fixture.h"

namespace korvane::panels {
namespace {

namespace fs = std::filesystem;

constexpr WebLink kSite = "https://example.org/korvane";
// WebLink is built and read at compile time.
static_assert(kSite.url() == "https://example.org/korvane");

class RecordingOpener final : public UrlOpener {
 public:
  void open(const WebLink& link) override { opened.emplace_back(link.url()); }
  std::vector<std::string> opened;
};

class LinkLabelTest : public ::testing::Test, public testing::FrameFixture {
 protected:
  // Installing the recorder here and clearing it in TearDown keeps one test's clicks from reaching
  // later tests.
  void SetUp() override { set_url_opener(&opener); }
  void TearDown() override { set_url_opener(nullptr); }

  gui::FullOutput draw(std::vector<gui::Event> events = {}) {
    return frame(
        [&](gui::Ui& ui) {
          box = link_label(ui, {300, 200}, Align2::right_center(), "made by Korvane", kSite, "footer");
          // Rebuilds the id that link_label uses, from the same key and salt.
          id = ui.id().with("lorel_link").with("footer");
        },
        std::move(events));
  }
  static gui::Event at(Vec2 p) { return gui::event::PointerMoved{p}; }
  static gui::Event button(Vec2 p, bool pressed) {
    return gui::event::PointerButton{p, gui::PointerButton::Primary, pressed, {}};
  }

  RecordingOpener opener;
  Rect box;
  gui::Id id;
};

TEST_F(LinkLabelTest, IdleLinkIsDimWithoutUnderline) {
  draw();
  EXPECT_FLOAT_EQ(box.max.x, 300);
  EXPECT_FLOAT_EQ(box.center().y, 200);
  const auto texts = all<gui::TextShape>();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->color, Color32::hex(0x8c97ab));
  EXPECT_FLOAT_EQ(texts[0]->galley->font.size, 11.0f);
  EXPECT_TRUE(all<gui::LineSegmentShape>().empty());
  EXPECT_EQ(out.platform.cursor_icon, gui::CursorIcon::Default);
}

TEST_F(LinkLabelTest, HoverUnderlinesAndShowsTheHand) {
  // A first frame fixes the box before the pointer is placed relative to it.
  draw();
  // Within the box grown by 2 on each side.
  draw({at({box.min.x - 1.5f, box.center().y})});
  const auto texts = all<gui::TextShape>();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->color, Color32::hex(0xe6eaf2));
  const auto lines = all<gui::LineSegmentShape>();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->points[0], box.left_bottom());
  EXPECT_EQ(lines[0]->points[1], box.right_bottom());
  // #e6eaf2 at 153/255: 230 * 0.6 = 138, 234 * 0.6 = 140.4, 242 * 0.6 = 145.2.
  EXPECT_EQ(lines[0]->stroke, (gui::Stroke{1.0f, Color32{138, 140, 145, 153}}));
  EXPECT_EQ(out.platform.cursor_icon, gui::CursorIcon::PointingHand);
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(LinkLabelTest, ClickOpensTheLinkOnce) {
  draw();
  const Vec2 p = box.center();
  draw({at(p)});
  draw({button(p, true)});
  // A press alone opens nothing; the release completes the click.
  EXPECT_TRUE(opener.opened.empty());
  draw({button(p, false)});
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], "https://example.org/korvane");
  // A later frame without events must not open the link again.
  draw();
  EXPECT_EQ(opener.opened.size(), 1u);
  // A press elsewhere released on the link is no click.
  draw({at({10, 10}), button({10, 10}, true)});
  draw({at(p), button(p, false)});
  EXPECT_EQ(opener.opened.size(), 1u);
}

// The system opener runs "xdg-open" from PATH with the link as its one argument; a stand-in
// script on PATH records what it was given.
TEST(SystemUrlOpener, SpawnsXdgOpenWithTheLinkAsItsOnlyArgument) {
  const fs::path dir = fs::temp_directory_path() / ("korvane-open-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path record = dir / "args.txt";
  {
    std::ofstream script(dir / "xdg-open");
    // The script writes to a temporary name and then renames it, so the polling reader never sees
    // a half-written record.
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << record.string() << ".tmp\"\nmv \""
           << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  // owner_all makes the script executable.
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  set_url_opener(nullptr);
  static constexpr WebLink kOdd = "https://example.org/a;b&c=$(x)";
  open_url_in_browser(kOdd);
  ::setenv("PATH", saved.c_str(), 1);
  // The opener runs detached: wait for its record to appear.
  std::string got;
  // Polls until the detached process has written its record.
  korvane::testing::eventually([&] {
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    got = ss.str();
    return !got.empty();
  });
  fs::remove_all(dir);
  EXPECT_EQ(got, "1|https://example.org/a;b&c=$(x)|");
}

}  // namespace
}  // namespace korvane::panels
