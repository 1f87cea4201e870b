/*
 * Tests the Win32 window system with a real top-level window of the test's own playing the host's
 * part. Each test makes children through the fixture's child helper and drives them with
 * SendMessageW, which runs the window procedure before it returns. A Recorder handler collects the
 * resulting messages, which the checks filter by type. The tests cover parenting and sizing, the
 * mapping of input and paint messages, the editor timer, focus and capture, and the virtual-key
 * table.
 */
#include <windows.h>
// windows.h first: the test sends the messages a real window receives.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "clap-plugins/window/testing/win32_test_parent.h"
#include "clap-plugins/window/win32_window_system.h"

namespace korvane::window {
namespace {

// A handler that stores every message in order; all<T>() keeps only the messages holding
// alternative T of the Message variant.
struct Recorder : WindowHandler {
    void on_message(const Message& m) override { messages.push_back(m); }
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const Message& m : messages)
            if (const T* t = std::get_if<T>(&m)) out.push_back(*t);
        return out;
    }
    std::vector<Message> messages;
};

// A top-level window of our own standing in for the host's.
class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        parent_ = testing::open_win32_test_parent(400, 300);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override { DestroyWindow(parent_); }

    std::unique_ptr<ChildWindow> child(int32_t w, int32_t h) {
        auto created = win32_window_system().create_child({reinterpret_cast<uintptr_t>(parent_), w, h, nullptr});
        EXPECT_TRUE(created) << created.error();
        // On failure the error is reported and nullptr is returned, and each test's ASSERT_NE then
        // stops there.
        return created ? created.take() : nullptr;
    }
    // handle() carries the HWND as an integer, and this converts it back.
    static HWND hwnd_of(const ChildWindow& w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w.handle())); }
    static void pump() { testing::pump_messages(); }

    HWND parent_ = nullptr;
};

TEST_F(Win32Window, ChildOfTheHostWindowOfItsOwnClass) {
    auto w = child(240, 120);
    ASSERT_NE(w, nullptr);
    const HWND hwnd = hwnd_of(*w);
    EXPECT_EQ(GetParent(hwnd), parent_);
    EXPECT_EQ(w->parent(), reinterpret_cast<uintptr_t>(parent_));
    wchar_t name[128]{};
    ASSERT_GT(GetClassNameW(hwnd, name, 128), 0);
    EXPECT_EQ(std::wstring(name), editor_class_name());
    // rfind with position 0 can only match at the start, so this checks the class name's prefix.
    EXPECT_EQ(std::wstring(name).rfind(L"KorvanePanelView_", 0), 0u);
    EXPECT_TRUE(w->visible());
    EXPECT_EQ(w->client_size().width, 240);
    EXPECT_EQ(w->client_size().height, 120);
    w->resize(300, 150);
    EXPECT_EQ(w->client_size().width, 300);
    EXPECT_EQ(w->client_size().height, 150);
    w->hide();
    EXPECT_FALSE(w->visible());
    w->show();
    EXPECT_TRUE(w->visible());
    const gpu::SurfaceTarget target = w->surface_target();
    EXPECT_EQ(target.kind, gpu::SurfaceTarget::Kind::Win32Window);
    EXPECT_EQ(target.native_window, w->handle());
    EXPECT_NE(target.native_module, 0u);

    // A zero size still makes a window: the host sizes it afterwards.
    auto tiny = child(0, 0);
    ASSERT_NE(tiny, nullptr);
    // A requested width of 0 still yields a client width of 1.
    EXPECT_EQ(tiny->client_size().width, 1);
    // Parent handle 0 is rejected.
    EXPECT_FALSE(win32_window_system().create_child({0, 10, 10, nullptr}));
}

TEST_F(Win32Window, MessagesBecomeWindowMessages) {
    auto w = child(200, 100);
    ASSERT_NE(w, nullptr);
    Recorder r;
    w->set_handler(&r);
    const HWND hwnd = hwnd_of(*w);
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(12, 34));
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(12, 34));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(13, 35));
    SendMessageW(hwnd, WM_RBUTTONDOWN, 0, MAKELPARAM(5, 6));
    SendMessageW(hwnd, WM_MBUTTONUP, 0, MAKELPARAM(7, 8));
    // The expected values divide wheel deltas by 120: -240 gives -2, 30 gives 0.25, and a
    // horizontal 120 gives 1.
    SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
    SendMessageW(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 30), 0);
    SendMessageW(hwnd, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
    // VK_LEFT and 'C' must arrive as the values checked below, 0xff51 and a lowercase 'c'.
    SendMessageW(hwnd, WM_KEYDOWN, VK_LEFT, 0);
    SendMessageW(hwnd, WM_KEYUP, 'C', 0);
    SendMessageW(hwnd, WM_CHAR, 0x00e9, 0);
    // Only the id kEditorTimerId produces Timer messages.
    SendMessageW(hwnd, WM_TIMER, kEditorTimerId + 1, 0);  // not ours: no message

    ASSERT_EQ(r.all<message::MouseMove>().size(), 1u);
    EXPECT_EQ(r.all<message::MouseMove>()[0].x, 12);
    EXPECT_EQ(r.all<message::MouseMove>()[0].y, 34);
    const auto buttons = r.all<message::Button>();
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].button, MouseButton::Left);
    EXPECT_TRUE(buttons[0].pressed);
    EXPECT_EQ(buttons[1].x, 13);
    EXPECT_FALSE(buttons[1].pressed);
    EXPECT_EQ(buttons[2].button, MouseButton::Right);
    EXPECT_EQ(buttons[3].button, MouseButton::Middle);
    EXPECT_FALSE(buttons[3].pressed);
    const auto wheels = r.all<message::Wheel>();
    ASSERT_EQ(wheels.size(), 3u);
    EXPECT_DOUBLE_EQ(wheels[0].vertical, -2.0);
    EXPECT_DOUBLE_EQ(wheels[1].vertical, 0.25);
    EXPECT_DOUBLE_EQ(wheels[2].horizontal, 1.0);
    EXPECT_DOUBLE_EQ(wheels[2].vertical, 0.0);
    EXPECT_EQ(r.all<message::MouseLeave>().size(), 1u);
    const auto keys = r.all<message::Key>();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keysym, 0xff51u);
    EXPECT_TRUE(keys[0].pressed);
    EXPECT_EQ(keys[1].keysym, static_cast<uint32_t>('c'));
    EXPECT_FALSE(keys[1].pressed);
    ASSERT_EQ(r.all<message::Char>().size(), 1u);
    EXPECT_EQ(r.all<message::Char>()[0].code, 0x00e9u);
    EXPECT_TRUE(r.all<message::Timer>().empty());

    // Painting is asked for again on the next frame; nothing arrives without a handler.
    InvalidateRect(hwnd, nullptr, FALSE);
    // UpdateWindow sends the pending WM_PAINT at once, so the Exposed message is recorded before
    // the check.
    UpdateWindow(hwnd);
    EXPECT_EQ(r.all<message::Exposed>().size(), 1u);
    // With the handler cleared, the window drops its messages instead of calling the Recorder.
    w->set_handler(nullptr);
    const size_t before = r.messages.size();
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(r.messages.size(), before);
}

TEST_F(Win32Window, TheWindowTimerTicksThroughTheMessageLoopUntilStopped) {
    auto w = child(100, 100);
    ASSERT_NE(w, nullptr);
    Recorder r;
    w->set_handler(&r);
    ASSERT_TRUE(w->start_timer(16));
    // Pumps until three timer messages reach this window, within the shared bound.
    EXPECT_TRUE(testing::pump_until_ticks(hwnd_of(*w), 3));
    EXPECT_GE(r.all<message::Timer>().size(), 3u);
    w->stop_timer();
    pump();
    // Counted after stop_timer and a pump, so any timer message already queued is included.
    const size_t ticks = r.all<message::Timer>().size();
    // While a second window's timer ticks three times, the stopped one ticks no more.
    auto yardstick = child(50, 50);
    ASSERT_NE(yardstick, nullptr);
    ASSERT_TRUE(yardstick->start_timer(16));
    EXPECT_TRUE(testing::pump_until_ticks(hwnd_of(*yardstick), 3));
    EXPECT_EQ(r.all<message::Timer>().size(), ticks);
}

TEST_F(Win32Window, FocusGoesToTheChildAndBackAndDestroyingEndsEverything) {
    auto w = child(100, 100);
    ASSERT_NE(w, nullptr);
    const HWND hwnd = hwnd_of(*w);
    w->take_focus();
    EXPECT_TRUE(w->has_focus());
    w->focus_parent();
    EXPECT_FALSE(w->has_focus());
    // focus_parent hands keyboard focus to the host window itself.
    EXPECT_EQ(GetFocus(), parent_);
    w->take_focus();
    w->capture();
    EXPECT_EQ(GetCapture(), hwnd);
    w->release_capture();
    EXPECT_EQ(GetCapture(), nullptr);

    Recorder r;
    w->set_handler(&r);
    ASSERT_TRUE(w->start_timer(16));
    // The window is destroyed with its timer running and its handler set, to show that neither
    // outlives it.
    w.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(GetFocus(), parent_);  // the window had it: the parent has it again
    // While another window's timer ticks twice, the destroyed one hears nothing.
    auto yardstick = child(50, 50);
    ASSERT_NE(yardstick, nullptr);
    ASSERT_TRUE(yardstick->start_timer(16));
    EXPECT_TRUE(testing::pump_until_ticks(hwnd_of(*yardstick), 2));
    // The Recorder was set before the reset, so an empty list means no message of any kind reached
    // it afterwards.
    EXPECT_TRUE(r.messages.empty());
}

// Editing and navigation keys and the letters A, C, V, X and Z map to the values listed. 'B', '0',
// space, F1 and shift give 0.
TEST(Win32Keys, VirtualKeysTheEditorUses) {
    const struct {
        uint32_t virtual_key;
        uint32_t keysym;
    } cases[] = {
        {VK_BACK, 0xff08},  {VK_TAB, 0xff09},  {VK_RETURN, 0xff0d}, {VK_ESCAPE, 0xff1b},
        {VK_END, 0xff57},   {VK_HOME, 0xff50}, {VK_LEFT, 0xff51},   {VK_UP, 0xff52},
        {VK_RIGHT, 0xff53}, {VK_DOWN, 0xff54}, {VK_DELETE, 0xffff}, {'A', 'a'},
        {'C', 'c'},         {'V', 'v'},        {'X', 'x'},          {'Z', 'z'},
        {'B', 0},           {'0', 0},          {VK_SPACE, 0},       {VK_F1, 0},
        {VK_SHIFT, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(keysym_from_virtual_key(c.virtual_key), c.keysym) << c.virtual_key;
}

}  // namespace
}  // namespace korvane::window
