// Tolva.clap's editor in a Win32 window of ours, the way a Windows host embeds it.
#include <windows.h>
// windows.h first: the test pumps the messages a host's loop would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clap-plugins/window/testing/win32_test_parent.h"
#include "host/clap_host/plugin_instance.h"
#include "host/clap_host/plugin_module.h"

namespace korvane {
namespace {

// The zero-filled buffer of 128 wide characters gives an empty name if GetClassNameW fails.
std::wstring class_of(HWND w) {
    wchar_t name[128]{};
    GetClassNameW(w, name, 128);
    return name;
}

using window::testing::child_windows;
using window::testing::pump_until_ticks;

// Each test gets a freshly loaded module and an 1100 by 700 parent window; TearDown destroys the
// parent after the test's own instance has gone.
class Win32Editor : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = host::Module::load(KORVANE_TOLVA_CLAP, &error);
        ASSERT_NE(module, nullptr) << error;
        parent = window::testing::open_win32_test_parent(1100, 700);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override { DestroyWindow(parent); }

    std::shared_ptr<host::Module> module;
    HWND parent = nullptr;
};

TEST_F(Win32Editor, TheGuiExtensionTakesWin32WindowsAlone) {
    std::string error;
    auto instance = host::Instance::create(module, "com.korvane.community.tolva", &error);
    ASSERT_NE(instance, nullptr) << error;
    ASSERT_TRUE(instance->init());
    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    // Only embedded Win32 is accepted: another API, or a floating window, is refused.
    EXPECT_TRUE(gui->is_api_supported(instance->plugin(), "win32", false));
    EXPECT_FALSE(gui->is_api_supported(instance->plugin(), "x11", false));
    EXPECT_FALSE(gui->is_api_supported(instance->plugin(), "win32", true));
    const char* api = nullptr;
    bool floating = true;
    // get_preferred_api is optional in CLAP, so it is checked only when present.
    if (gui->get_preferred_api) {
        ASSERT_TRUE(gui->get_preferred_api(instance->plugin(), &api, &floating));
        EXPECT_STREQ(api, "win32");
        EXPECT_FALSE(floating);
    }
    // A refused create must not block the win32 create that follows.
    EXPECT_FALSE(gui->create(instance->plugin(), "x11", false));
    ASSERT_TRUE(gui->create(instance->plugin(), "win32", false));
    // A host window that is not one: refused, and nothing is left behind.
    clap_window none{};
    none.api = "win32";
    none.win32 = nullptr;
    EXPECT_FALSE(gui->set_parent(instance->plugin(), &none));
    EXPECT_TRUE(child_windows(parent).empty());
    // The editor is destroyed after the failed set_parent, with no child window created.
    gui->destroy(instance->plugin());
}

TEST_F(Win32Editor, OpensInTheHostWindowTicksOnItsTimerAndClosesTwice) {
    // A second round checks that the editor opens again in the same process after the first was
    // destroyed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string error;
        auto instance = host::Instance::create(module, "com.korvane.community.tolva", &error);
        ASSERT_NE(instance, nullptr) << error;
        ASSERT_TRUE(instance->init());
        const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
        ASSERT_NE(gui, nullptr);
        EXPECT_TRUE(gui->is_api_supported(instance->plugin(), "win32", false));
        EXPECT_FALSE(gui->is_api_supported(instance->plugin(), "x11", false));
        EXPECT_FALSE(gui->create(instance->plugin(), "x11", false));
        ASSERT_TRUE(gui->create(instance->plugin(), "win32", false));
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(gui->get_size(instance->plugin(), &width, &height));
        EXPECT_GT(width, 0u);

        clap_window w{};
        w.api = "win32";
        w.win32 = parent;
        ASSERT_TRUE(gui->set_parent(instance->plugin(), &w)) << "the window or its Direct3D 12 surface failed";
        ASSERT_TRUE(gui->show(instance->plugin()));
        // Exactly one child window appears in the parent, and its class name must start with the
        // panel view prefix.
        const auto kids = child_windows(parent);
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(class_of(kids[0]).rfind(L"KorvanePanelView_", 0), 0u);
        RECT r{};
        ASSERT_TRUE(GetClientRect(kids[0], &r));
        // The child's client area must match the size that get_size reported.
        EXPECT_EQ(static_cast<uint32_t>(r.right), width);
        EXPECT_EQ(static_cast<uint32_t>(r.bottom), height);
        // The window timer drives the frames; the host's CLAP timers are not needed.
        EXPECT_TRUE(instance->host().timers().empty());
        EXPECT_TRUE(pump_until_ticks(kids[0], 10)) << "the window timer never ticked";
        EXPECT_TRUE(IsWindow(kids[0]));

        // Halving the size and waiting two ticks lets the resize take effect before the client
        // width is read.
        ASSERT_TRUE(gui->set_size(instance->plugin(), width / 2, height / 2));
        EXPECT_TRUE(pump_until_ticks(kids[0], 2));
        ASSERT_TRUE(GetClientRect(kids[0], &r));
        EXPECT_EQ(static_cast<uint32_t>(r.right), width / 2);

        gui->destroy(instance->plugin());
        // destroy removes the child window itself, not just its content.
        EXPECT_FALSE(IsWindow(kids[0]));
        EXPECT_TRUE(child_windows(parent).empty());
        // The instance is released inside the loop, so the next round starts from a fresh one.
        instance.reset();
    }
}

}  // namespace
}  // namespace korvane
