/*
 * Tests how system font files are found and loaded into font definitions and into a context, and
 * that the panel theme is applied to both styles. FontFolder builds a throwaway WINDIR tree. Its
 * Fonts folder receives copies of DejaVu fonts, each with its own file name appended, so a test
 * can tell which file a loaded face came from. The font tests pass a FontSearch holding that root
 * and either an empty second member or the DejaVu folder as a fallback. The environment tests set
 * WINDIR and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "panels/theme/panel_theme.h"

namespace korvane::panels {
namespace {

namespace fs = std::filesystem;
using gui::FontFamily;

// A scratch WINDIR whose Fonts folder holds the named files, each with distinct bytes.
class FontFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel processes and separate tests from sharing a
    // folder; remove_all first clears whatever an aborted earlier run left behind.
    root = fs::temp_directory_path() / ("korvane-fonts-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "Fonts");
  }
  void TearDown() override { fs::remove_all(root); }

  // Real font bytes, so the toolkit can load them; the tag tells files apart.
  void add(const std::string& name, const char* source = "DejaVuSans.ttf") {
    // Real font bytes come first so the toolkit can load the file; the name written after them
    // makes the last bytes of every copy differ.
    fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / source, root / "Fonts" / name);
    std::ofstream(root / "Fonts" / name, std::ios::app) << name;
  }
  static bool tagged(const gui::FontDefinitions& defs, const std::string& font, const std::string& tag) {
    const auto& bytes = *defs.font_data.at(font).bytes;
    // Compares the final tag.size() bytes of the loaded data with the tag, so "SegUIVar.ttf"
    // checks the last 12 bytes; the size check keeps end() minus the tag length inside the data.
    return bytes.size() > tag.size() && std::string(bytes.end() - static_cast<long>(tag.size()), bytes.end()) == tag;
  }
  // The second member is empty, so nothing outside root/Fonts can be found.
  FontSearch windows_only() { return FontSearch{root, {}}; }

  fs::path root;
};

TEST_F(FontFolder, PickTakesTheFirstListedFileAndSkipsFolders) {
  add("b.ttf");
  add("c.ttf");
  // A directory named like a font file comes first in the list, so pick_font_file must pass over
  // it and return b.ttf.
  fs::create_directory(root / "Fonts" / "a.ttf");
  const std::string_view names[] = {"a.ttf", "b.ttf", "c.ttf"};
  EXPECT_EQ(pick_font_file(root / "Fonts", names), root / "Fonts" / "b.ttf");
  const std::string_view none[] = {"x.ttf"};
  EXPECT_EQ(pick_font_file(root / "Fonts", none), std::nullopt);
}

TEST_F(FontFolder, WindowsFilesAreChosenInTheirOrder) {
  add("segoeui.ttf");
  add("SegUIVar.ttf");
  add("CascadiaMono.ttf", "DejaVuSansMono.ttf");
  add("cour.ttf", "DejaVuSansMono.ttf");
  const gui::FontDefinitions defs = load_system_fonts(windows_only());
  // Both segoeui.ttf and SegUIVar.ttf exist, and the expected tag shows that SegUIVar.ttf is
  // preferred for "ui"; likewise CascadiaMono.ttf over cour.ttf for "num".
  EXPECT_TRUE(tagged(defs, "ui", "SegUIVar.ttf"));
  EXPECT_TRUE(tagged(defs, "num", "CascadiaMono.ttf"));
  // Without seguisym.ttf, and no system folder to fall back on, the proportional family is "ui" alone.
  EXPECT_EQ(defs.families.at(FontFamily::Proportional), std::vector<std::string>{"ui"});
  EXPECT_EQ(defs.families.at(FontFamily::Monospace), std::vector<std::string>{"num"});
  // Without a symbol file no "sym" entry is made at all, not even an empty one.
  EXPECT_EQ(defs.font_data.count("sym"), 0u);
}

TEST_F(FontFolder, SymbolsGoLastAndTheContextLoadsEveryFace) {
  add("segoeui.ttf");
  add("seguisym.ttf");
  add("consola.ttf", "DejaVuSansMono.ttf");
  gui::Context ctx;
  // setup_system_fonts installs the definitions into the context, so loaded_family reports what
  // the context actually holds, with "sym" after "ui".
  setup_system_fonts(ctx, windows_only());
  EXPECT_EQ(ctx.fonts().loaded_family(FontFamily::Proportional), (std::vector<std::string>{"ui", "sym"}));
  EXPECT_EQ(ctx.fonts().loaded_family(FontFamily::Monospace), std::vector<std::string>{"num"});
}

TEST_F(FontFolder, MissingWindowsFilesFallBackToTheSystemFonts) {
  add("consola.ttf", "DejaVuSansMono.ttf");
  // Only the monospace file sits under WINDIR, and the second member points at the DejaVu folder,
  // so "ui" and "sym" must come from there.
  const gui::FontDefinitions defs = load_system_fonts(FontSearch{root, "/usr/share/fonts/truetype/dejavu"});
  EXPECT_TRUE(tagged(defs, "num", "consola.ttf"));
  // "ui" and "sym" come from DejaVu Sans, which does not end in a tag.
  EXPECT_FALSE(tagged(defs, "ui", ".ttf"));
  EXPECT_EQ(defs.families.at(FontFamily::Proportional), (std::vector<std::string>{"ui", "sym"}));
}

TEST(FontSearchEnvironment, EmptyWindirCountsAsUnset) {
  const char* saved = std::getenv("WINDIR");
  // The value is copied at once because setenv may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  ::setenv("WINDIR", "", 1);
  EXPECT_FALSE(font_search_from_environment().windir.has_value());
  ::setenv("WINDIR", "/d/Win", 1);
  EXPECT_EQ(font_search_from_environment().windir, fs::path("/d/Win"));
  // Puts WINDIR back, or removes it, so later tests in the process see the original environment.
  if (saved) {
    ::setenv("WINDIR", keep.c_str(), 1);
  } else {
    ::unsetenv("WINDIR");
  }
}

TEST(FontSearchEnvironment, ThisSystemsFontsAreFoundWithoutWindir) {
  // With no WINDIR at all, all three faces must come from the system folder alone.
  const gui::FontDefinitions defs = load_system_fonts(FontSearch{std::nullopt, "/usr/share/fonts/truetype/dejavu"});
  ASSERT_EQ(defs.font_data.count("ui"), 1u);
  ASSERT_EQ(defs.font_data.count("num"), 1u);
  ASSERT_EQ(defs.font_data.count("sym"), 1u);
  EXPECT_EQ(defs.families.at(FontFamily::Proportional), (std::vector<std::string>{"ui", "sym"}));
}

TEST(PanelTheme, BothStylesGetTheTheme) {
  gui::Context ctx;
  apply_panel_theme(ctx);
  // apply_panel_theme must set the same values in the Light style too, dark_mode included.
  for (gui::Theme t : {gui::Theme::Dark, gui::Theme::Light}) {
    const gui::Style& s = ctx.style_of(t);
    EXPECT_EQ(s.font(gui::TextStyle::Body), (gui::FontId{12.0f, FontFamily::Proportional}));
    EXPECT_EQ(s.font(gui::TextStyle::Monospace), (gui::FontId{11.0f, FontFamily::Monospace}));
    EXPECT_EQ(s.font(gui::TextStyle::Button).size, 11.5f);
    EXPECT_EQ(s.text_styles.size(), 5u);
    EXPECT_EQ(s.visuals.override_text_color, gui::Color32::hex(0xd9dce1));
    EXPECT_TRUE(s.visuals.dark_mode);
    EXPECT_EQ(s.visuals.widgets.hovered.bg_fill, gui::Color32::hex(0x363b42));
    EXPECT_EQ(s.visuals.widgets.hovered.weak_bg_fill, gui::Color32::hex(0x363b42));
    EXPECT_EQ(s.visuals.widgets.active.expansion, 0.0f);
    EXPECT_EQ(s.visuals.widgets.noninteractive.bg_stroke, (gui::Stroke{1, gui::Color32::hex(0x2c3035)}));
    EXPECT_EQ(s.visuals.selection.stroke.color, gui::Color32::hex(0xe3a545));
    EXPECT_EQ(s.visuals.window_shadow.color, gui::Color32::black_alpha(140));
    EXPECT_EQ(s.spacing.interact_size, (gui::Vec2{28, 20}));
    EXPECT_FLOAT_EQ(s.interaction.tooltip_delay, 0.45f);
    EXPECT_FALSE(s.interaction.selectable_labels);
  }
}

}  // namespace
}  // namespace korvane::panels
