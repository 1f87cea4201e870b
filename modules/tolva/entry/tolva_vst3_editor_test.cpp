// Tolva.vst3's editor as an IPlugView in a real X window, its timer and X
// connection on a run loop the test turns; edits made in it reach the host.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#undef Success
#undef None
#undef Bool
#undef Status

#include "clap-plugins/window/testing/x11_test_parent.h"
#include "host/clap_host/plugin_instance.h"
#include "host/vst3_host/vst3_instance.h"

namespace korvane {
namespace {

using namespace host::vst3;

// The fixture opens a 1100×700 parent X window and loads the first class of the VST3 module. It
// skips the test when no display is set.
class Vst3Editor : public ::testing::Test, public window::testing::X11TestParent {
protected:
    void SetUp() override {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "no DISPLAY: the editor test needs an X server (tools/test starts Xvfb)";
        const std::string failed = open(1100, 700);
        ASSERT_TRUE(failed.empty()) << failed;
        std::string error;
        module = Vst3Module::load(KORVANE_TOLVA_VST3, &error);
        ASSERT_NE(module, nullptr) << error;
        instance = Vst3Instance::create(module, module->classes().at(0).cid, &error);
        ASSERT_NE(instance, nullptr) << error;
        ASSERT_TRUE(instance->init());
    }
    // The instance is released before the module it was created from, and both are released before
    // the X parent window closes.
    void TearDown() override {
        instance.reset();
        module.reset();
        close();
    }
    // One turn runs the handlers for ready file descriptors and then the due timers, so the
    // editor's X connection and timer run on the test thread.
    void turn(RunLoop& loop, int times = 1) {
        for (int i = 0; i < times; ++i) {
            loop.fire_ready_fds();
            loop.fire_timers();
        }
    }
    // The xbutton member of the event union is filled for motion events too. With no propagation
    // and an empty mask, XSendEvent delivers the event to the client that created the window.
    void send(Window w, int type, int x, int y, unsigned state) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = w;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.state = state;
        e.xbutton.same_screen = 1;
        XSendEvent(display, w, 0, 0, &e);
        // Once the server has answered, the event waits on the editor's connection.
        XSync(display, 0);
    }

    std::shared_ptr<Vst3Module> module;
    std::unique_ptr<Vst3Instance> instance;
};

TEST_F(Vst3Editor, OpensAndClosesTwiceOnTheHostsRunLoop) {
    // The editor runs through a second round after full teardown, so it can be created again once
    // the first is gone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RunLoop loop;
        PlugFrame frame(&loop);
        IPlugView* view = instance->controller()->createView(kEditorViewType);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(instance->controller()->createView(kEditorViewType), nullptr) << "one editor at a time";
        ViewRect size{};
        ASSERT_EQ(view->getSize(&size), kResultOk);
        EXPECT_EQ(size.right - size.left, 960);
        EXPECT_EQ(size.bottom - size.top, 562);
        EXPECT_EQ(view->canResize(), kResultTrue);
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
        ASSERT_EQ(view->setFrame(&frame), kResultOk);
        // A null parent is refused with kInvalidArgument, not attached.
        EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kInvalidArgument);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
        XSync(display, 0);
        const auto kids = children();
        ASSERT_EQ(kids.size(), 1u);
        bool frame_timer = false;
        // The editor is expected to register a timer with a 16 ms interval.
        for (const RunLoop::Timer& t : loop.timers()) frame_timer |= t.ms == 16;
        EXPECT_TRUE(frame_timer) << "the editor's 16 ms timer on the host's loop";
        EXPECT_FALSE(loop.watches().empty()) << "the X connection on the host's loop";
        // Six turns give the child window time to be mapped and sized before its attributes are
        // read.
        turn(loop, 6);
        XWindowAttributes attributes{};
        ASSERT_NE(XGetWindowAttributes(display, kids[0], &attributes), 0);
        EXPECT_EQ(attributes.width, 960);
        EXPECT_EQ(attributes.height, 562);
        EXPECT_EQ(attributes.map_state, IsViewable);

        // A drag of the host's frame: checked, then applied.
        ViewRect drag{0, 0, 300, 2000};
        EXPECT_EQ(view->checkSizeConstraint(&drag), kResultTrue);
        // A request for 300×2000 comes back as 820×1500: the width is raised to 820 and the height
        // lowered to 1500.
        EXPECT_EQ(drag.right, 820);
        EXPECT_EQ(drag.bottom, 1500);
        EXPECT_EQ(view->onSize(&drag), kResultOk);
        XSync(display, 0);
        ASSERT_NE(XGetWindowAttributes(display, kids[0], &attributes), 0);
        EXPECT_EQ(attributes.width, 820);
        // A new content scale is answered with a resize through the frame.
        void* scaling = nullptr;
        ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid.bytes, &scaling), kResultOk);
        EXPECT_EQ(static_cast<IPlugViewContentScaleSupport*>(scaling)->setContentScaleFactor(1.5f), kResultOk);
        static_cast<IPlugViewContentScaleSupport*>(scaling)->release();
        ASSERT_EQ(frame.resizes().size(), 1u);
        // The scale factor of 1.5 applies to the current 820×1500, giving 1230×2250.
        EXPECT_EQ(frame.resizes()[0].right, 1230);
        EXPECT_EQ(frame.resizes()[0].bottom, 2250);
        turn(loop, 2);

        view->setFrame(nullptr);
        ASSERT_EQ(view->removed(), kResultOk);
        XSync(display, 0);
        EXPECT_TRUE(children().empty());
        // After removal the loop and frame hold one reference each, no timers or watches remain,
        // and the loop saw no calls from other threads.
        EXPECT_TRUE(loop.timers().empty()) << "everything unregistered before the view goes";
        EXPECT_TRUE(loop.watches().empty());
        EXPECT_EQ(view->release(), 0u);
        EXPECT_EQ(loop.refs(), 1u);
        EXPECT_EQ(frame.refs(), 1u);
        EXPECT_EQ(loop.calls_off_main_thread(), 0u);
    }
    XSync(display, 0);
    EXPECT_EQ(window::testing::x_error_count(), 0);
}

TEST_F(Vst3Editor, ADragOnBiteReachesTheHostAsAnEdit) {
    const ParamID bite = host::param_id_of_name("bite_db");
    // Edits reach the host only after the audio thread has taken them, so processing must be
    // started.
    ASSERT_TRUE(instance->start(48000.0, 1024));
    const double before = instance->controller()->getParamNormalized(bite);
    RunLoop loop;
    PlugFrame frame(&loop);
    IPlugView* view = instance->controller()->createView(kEditorViewType);
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID), kResultOk);
    XSync(display, 0);
    const auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    turn(loop, 6);

    // BITE's knob: 170 points square at (135, 212).
    const int cx = 135 + 85, cy = 212 + 85;
    // A hover with the button mask set comes first, then the press, then a drag 10 points upward.
    send(kids[0], MotionNotify, cx, cy, Button1Mask);
    turn(loop);
    send(kids[0], ButtonPress, cx, cy, 0);
    turn(loop);
    send(kids[0], MotionNotify, cx, cy - 10, Button1Mask);
    turn(loop, 3);
    EXPECT_TRUE(instance->handler().calls().empty()) << "nothing until the audio thread has taken the edits";

    // The drag hands out a value at most once a write interval (counted on the editor's clock):
    // blocks are played until the host has heard of the step, however long that takes.
    AudioBuses audio({2}, {2}, 256);
    ParameterChanges out;
    std::vector<std::pair<ParamID, std::pair<int32, double>>> points;
    // Each attempt turns the loop, processes one block, collects its output changes and turns the
    // loop again, then asks heard(). Whether that finally became true is what testing::eventually
    // returns.
    const auto played_until = [&](auto heard) {
        return korvane::testing::eventually([&] {
            turn(loop);
            out.clear();
            EXPECT_EQ(instance->process({&audio, 256, nullptr, &out}), kResultOk);
            const auto taken = out.all();
            points.insert(points.end(), taken.begin(), taken.end());
            turn(loop);
            return heard();
        });
    };
    const auto performs = [&] { return instance->handler().of(HandlerCall::perform).size(); };
    // Step 1 uses the move already sent. Each later step moves 10 more points upward and waits
    // until the perform count exceeds its value before that move.
    for (int step = 1; step <= 6; ++step) {
        if (step > 1) send(kids[0], MotionNotify, cx, cy - 10 * step, Button1Mask);
        const std::size_t seen = step == 1 ? 0 : performs();
        EXPECT_TRUE(played_until([&] { return performs() > seen; })) << "step " << step;
    }
    send(kids[0], ButtonRelease, cx, cy - 60, Button1Mask);
    EXPECT_TRUE(played_until([&] {
        const auto& calls = instance->handler().calls();
        return !calls.empty() && calls.back().kind == HandlerCall::end;
    })) << "the release";
    ASSERT_FALSE(points.empty());
    for (const auto& p : points) EXPECT_EQ(p.first, bite);
    turn(loop);

    const auto& calls = instance->handler().calls();
    EXPECT_GE(performs(), 6u) << "an edit for every step";
    // At least 8 calls are needed: one begin, six performs and one end.
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(calls.front().kind, HandlerCall::begin);
    EXPECT_EQ(calls.back().kind, HandlerCall::end);
    double last = before;
    // Every call between the first and the last must be a perform. Their values never fall while
    // the drag moves upward.
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, HandlerCall::perform) << i;
        EXPECT_GE(calls[i].value, last) << i;
        last = calls[i].value;
    }
    for (const HandlerCall& c : calls) {
        EXPECT_EQ(c.id, bite);
        EXPECT_TRUE(c.on_main_thread);
    }
    EXPECT_GT(last, before);
    EXPECT_EQ(instance->controller()->getParamNormalized(bite), last);
    // The last change seen by the audio side carries the same value as the last perform.
    EXPECT_DOUBLE_EQ(points.back().second.second, last);

    view->setFrame(nullptr);
    view->removed();
    EXPECT_EQ(view->release(), 0u);
    XSync(display, 0);
    EXPECT_EQ(window::testing::x_error_count(), 0);
}

}  // namespace
}  // namespace korvane
