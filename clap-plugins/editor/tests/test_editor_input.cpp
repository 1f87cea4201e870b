/*
 * Tests how window messages become toolkit input and how a frame's output drives the window. This
 * covers scaling positions, pointer capture, wheel and key translation, gating keys on the
 * toolkit's keyboard wish, focus and cursor calls, and that nothing runs on a hidden, empty or
 * not-yet-set-up window. The mapping functions typed_text, key_from_keysym and pointer_shape_for
 * are tested on their own.
 */
#include <variant>

#include "clap-plugins/editor/tests/fixture.h"

namespace korvane::editor::testing {
namespace {

namespace msg = window::message;

struct Input : EditorFixture {
  void SetUp() override {
    ASSERT_TRUE(slot->create("x11", false));
    ASSERT_TRUE(slot->set_scale(2.0));
    clap_window w{};
    w.api = "x11";
    w.x11 = 7;
    ASSERT_TRUE(slot->set_parent(&w));
    // Clears set-up's calls so each test sees only the window calls it causes.
    windows.calls.clear();
  }
  std::vector<gui::Event>& queued() { return slot->editor()->state->queued_events; }
  // Sets the flag a frame would otherwise set, so the key tests need no text field.
  void wants_keyboard(bool wants) { slot->editor()->state->wants_keyboard = wants; }
};

TEST_F(Input, PositionsAreDividedByTheWindowScale) {
  windows.deliver(msg::MouseMove{-5, 10});
  ASSERT_EQ(queued().size(), 1u);
  const auto& moved = std::get<gui::event::PointerMoved>(queued()[0]);
  // At scale 2, -5 / 2 = -2.5 and 10 / 2 = 5; negative positions pass through unclamped.
  EXPECT_EQ(moved.pos.x, -2.5f);
  EXPECT_EQ(moved.pos.y, 5.0f);
}

TEST_F(Input, LeftPressCapturesAndQueuesAMoveThenTheButton) {
  windows.deliver(msg::Button{window::MouseButton::Left, true, 30, 40, {false, true, false}});
  windows.deliver(msg::Button{window::MouseButton::Left, false, 900, 40, {}});
  windows.deliver(msg::Button{window::MouseButton::Right, true, 2, 2, {}});
  windows.deliver(msg::Button{window::MouseButton::Middle, false, 2, 2, {}});
  // Only the left button's press and release touch pointer capture. Right and middle messages only
  // add to the queue.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"100 capture", "100 release_capture"}));
  // Each button message first queues a move to its position, then the button: four messages give
  // eight events.
  ASSERT_EQ(queued().size(), 8u);
  EXPECT_EQ(std::get<gui::event::PointerMoved>(queued()[0]).pos.x, 15.0f);
  const auto& press = std::get<gui::event::PointerButton>(queued()[1]);
  EXPECT_EQ(press.button, gui::PointerButton::Primary);
  EXPECT_TRUE(press.pressed);
  EXPECT_EQ(press.pos.y, 20.0f);
  // The middle modifier flag is the control one, and it sets command as well as ctrl.
  EXPECT_TRUE(press.modifiers.ctrl);
  EXPECT_TRUE(press.modifiers.command);
  EXPECT_FALSE(std::get<gui::event::PointerButton>(queued()[3]).pressed);
  EXPECT_EQ(std::get<gui::event::PointerButton>(queued()[5]).button, gui::PointerButton::Secondary);
  EXPECT_EQ(std::get<gui::event::PointerButton>(queued()[7]).button, gui::PointerButton::Middle);
}

TEST_F(Input, WheelNotchesBecomeLines) {
  windows.deliver(msg::Wheel{1.0, 0.0, {}});
  windows.deliver(msg::Wheel{0.0, 1.0, {}});
  windows.deliver(msg::Wheel{0.25, 0.0, {false, false, true}});
  windows.deliver(msg::MouseLeave{});
  ASSERT_EQ(queued().size(), 4u);
  const auto& a = std::get<gui::event::MouseWheel>(queued()[0]);
  EXPECT_EQ(a.unit, gui::WheelUnit::Line);
  EXPECT_EQ(a.delta.x, 0.0f);
  // Wheel amounts are in lines. The first field goes to y unchanged and the second to x with its
  // sign flipped: (1, 0) gives y 1 and (0, 1) gives x -1. Shift does not move a vertical notch to
  // x.
  EXPECT_EQ(a.delta.y, 1.0f);
  EXPECT_EQ(std::get<gui::event::MouseWheel>(queued()[1]).delta.x, -1.0f);
  EXPECT_EQ(std::get<gui::event::MouseWheel>(queued()[2]).delta.y, 0.25f);
  EXPECT_TRUE(std::get<gui::event::MouseWheel>(queued()[2]).modifiers.shift);
  // MouseLeave becomes PointerGone.
  EXPECT_TRUE(std::holds_alternative<gui::event::PointerGone>(queued()[3]));
}

TEST_F(Input, KeysReachTheToolkitOnlyWhileItWantsTheKeyboard) {
  windows.deliver(msg::Key{'c', true, {false, true, false}});
  windows.deliver(msg::Char{'c'});
  // While the keyboard is not wanted, key and char messages are dropped, not held for later.
  EXPECT_TRUE(queued().empty());

  wants_keyboard(true);
  windows.deliver(msg::Key{'c', true, {false, true, false}});
  windows.deliver(msg::Char{0x03});  // Ctrl+C's control code
  // The control code gives no text, so only the modifiers change and the key are queued.
  ASSERT_EQ(queued().size(), 2u);
  const auto& mods = std::get<gui::event::ModifiersChanged>(queued()[0]).modifiers;
  EXPECT_TRUE(mods.ctrl);
  EXPECT_TRUE(mods.command);
  EXPECT_FALSE(mods.mac_cmd);
  const auto& key = std::get<gui::event::Key>(queued()[1]);
  EXPECT_EQ(key.key, gui::Key::C);
  EXPECT_TRUE(key.pressed);
  EXPECT_FALSE(key.repeat);
  // The key carries the same modifiers that were queued just before it.
  EXPECT_EQ(key.modifiers, mods);

  queued().clear();
  for (int i = 0; i < 3; ++i) windows.deliver(msg::Key{0xff08, true, {}});  // held Backspace
  windows.deliver(msg::Key{'5', true, {}});                                    // only as text
  windows.deliver(msg::Char{'5'});
  // Each key press queues a ModifiersChanged before its Key. Three Backspaces make six events; the
  // '5' press queues only its ModifiersChanged, since '5' maps to no key; its Char gives the text.
  ASSERT_EQ(queued().size(), 8u);
  for (int i = 0; i < 3; ++i) {
    const auto& k = std::get<gui::event::Key>(queued()[2 * i + 1]);
    EXPECT_EQ(k.key, gui::Key::Backspace);
    EXPECT_TRUE(k.pressed);
    // A held key's repeated presses still report repeat as false.
    EXPECT_FALSE(k.repeat);
  }
  EXPECT_TRUE(std::holds_alternative<gui::event::ModifiersChanged>(queued()[6]));
  EXPECT_EQ(std::get<gui::event::Text>(queued()[7]).text, "5");
}

TEST(TypedText, ControlsAndNonScalarsGiveNoText) {
  // Codes at both ends of each excluded range are tried, so an off-by-one at either edge of a
  // range would show.
  for (uint32_t code : {0x00u, 0x03u, 0x1bu, 0x1fu, 0x7fu, 0x9bu, 0x9fu, 0xd800u, 0xdfffu, 0x110000u})
    EXPECT_FALSE(typed_text(code)) << std::hex << code;
  EXPECT_EQ(typed_text(' '), " ");
  // Printable code points give their UTF-8 encoding, from one byte up to four.
  EXPECT_EQ(typed_text(0xe9), "\xc3\xa9");
  EXPECT_EQ(typed_text(0xa0), "\xc2\xa0");
  EXPECT_EQ(typed_text(0x20ac), "\xe2\x82\xac");
  EXPECT_EQ(typed_text(0x1f600), "\xf0\x9f\x98\x80");
}

TEST(KeyMap, EditingKeysAndTheFiveShortcutLetters) {
  const std::pair<uint32_t, gui::Key> mapped[] = {
      {0xff08, gui::Key::Backspace}, {0xff09, gui::Key::Tab},       {0xff0d, gui::Key::Enter},
      {0xff8d, gui::Key::Enter},     {0xff1b, gui::Key::Escape},    {0xff57, gui::Key::End},
      {0xff50, gui::Key::Home},      {0xff51, gui::Key::ArrowLeft}, {0xff52, gui::Key::ArrowUp},
      {0xff53, gui::Key::ArrowRight}, {0xff54, gui::Key::ArrowDown}, {0xffff, gui::Key::Delete},
      {'a', gui::Key::A},            {'C', gui::Key::C},            {'v', gui::Key::V},
      {'x', gui::Key::X},            {'z', gui::Key::Z},
  };
  for (const auto& [keysym, key] : mapped) EXPECT_EQ(key_from_keysym(keysym), key) << std::hex << keysym;
  // Letters other than the five shortcuts, space, digits, modifier and function keys map to no
  // key.
  for (uint32_t unmapped : {uint32_t{'b'}, uint32_t{' '}, uint32_t{'5'}, 0xffe3u /* Control_L */, 0xffbeu /* F1 */})
    EXPECT_FALSE(key_from_keysym(unmapped)) << std::hex << unmapped;
}

TEST(PointerShapes, CursorKindsMapToTheSevenShapes) {
  using gui::CursorIcon;
  using window::PointerShape;
  // Icons with no matching shape, such as diagonal resize and crosshair, fall back to Arrow.
  const std::pair<CursorIcon, PointerShape> table[] = {
      {CursorIcon::PointingHand, PointerShape::Hand},   {CursorIcon::Text, PointerShape::IBeam},
      {CursorIcon::Grabbing, PointerShape::SizeAll},    {CursorIcon::AllScroll, PointerShape::SizeAll},
      {CursorIcon::NotAllowed, PointerShape::No},       {CursorIcon::ResizeColumn, PointerShape::SizeWE},
      {CursorIcon::ResizeSouth, PointerShape::SizeNS},  {CursorIcon::ResizeNwSe, PointerShape::Arrow},
      {CursorIcon::Crosshair, PointerShape::Arrow},     {CursorIcon::Default, PointerShape::Arrow},
  };
  for (const auto& [icon, shape] : table) EXPECT_EQ(pointer_shape_for(icon), shape) << static_cast<int>(icon);
}

TEST_F(Input, HiddenOrEmptyWindowsRunNoFrameAndTouchNeitherFocusNorCursor) {
  windows.live()->shown = false;
  tick();
  windows.live()->shown = true;
  windows.live()->size = {0, 300};
  // Hidden first, then shown with zero width: neither tick runs a frame, and no focus or cursor
  // call is made.
  tick();
  EXPECT_EQ(panel->frames, 0);
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(Input, AfterAFrameFocusFollowsTheKeyboardWishAndTheCursorIsSet) {
  windows.live()->focused = true;
  windows.deliver(msg::Key{'q', true, {}});  // not wanted: dropped
  tick();
  EXPECT_EQ(panel->frames, 1);
  EXPECT_TRUE(queued().empty());
  // The window held focus though the toolkit did not want the keyboard, so the frame hands focus
  // back to the parent before setting the cursor.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"100 focus_parent", "100 set_cursor 0"}));
  EXPECT_FALSE(windows.live()->focused);
  windows.calls.clear();
  tick();  // not focused, not wanted: nothing to change
  // The cursor is set on every frame even when unchanged, but focus moves only when it disagrees
  // with the keyboard wish.
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"100 set_cursor 0"}));
}

TEST_F(Input, MessagesBeforeTheSurfaceExistsAreDropped) {
  // A window whose set-up failed has no state; a stray message must not reach it.
  EditorWindow bare(std::make_unique<window::testing::FakeChildWindow>(
                        windows, std::make_shared<window::testing::FakeWindowRecord>()),
                    1.0);
  bare.on_message(msg::MouseMove{1, 1});
  bare.on_message(msg::Timer{});
  EXPECT_EQ(bare.state, nullptr);
}

}  // namespace
}  // namespace korvane::editor::testing
