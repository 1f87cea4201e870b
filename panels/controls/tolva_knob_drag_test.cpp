// A scripted knob drag on a Tolva instance, in process: the panel's begin,
// values and end go through the panel ring to the audio thread and come back
// to the host as parameter events in the same order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "gui/toolkit/context.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/host_record.h"
#include "modules/tolva/tolva_routines.h"
#include "panels/controls/param_controls.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"

namespace korvane::panels {
namespace {

// Reads the whole font file from the fixed DejaVu directory into shared bytes for FontData.
std::shared_ptr<const std::vector<uint8_t>> read_font(const char* file) {
    std::ifstream in(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / file, std::ios::binary);
    return std::make_shared<const std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
}

// One parameter event the plugin sent back to the host; value stays 0 for gesture begin and end.
struct Echo {
    std::uint16_t type;
    clap_id id;
    double value;
};

class TolvaKnobDrag : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers Tolva and then creates instance 0; the key check confirms that this instance
        // is Tolva before init and activate run.
        ASSERT_TRUE(community::register_community_plugin(tolva_routines(), "tolva", "Xwin"));
        plugin_ = plugin::create_instance(0, nullptr, host_.clap());
        ASSERT_NE(plugin_, nullptr);
        self_ = plugin::instance_of(plugin_);
        ASSERT_EQ(self_->row->key, "kvn:tolva");
        ASSERT_TRUE(plugin_->init(plugin_));
        // Activates at 48 kHz with a maximum of 1024 frames, which covers the 1024-frame buffers
        // and the 256-frame blocks that process sends.
        ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 1024));
        gui::FontDefinitions defs;
        defs.font_data["ui"] = gui::FontData{read_font("DejaVuSans.ttf"), 0};
        defs.font_data["num"] = gui::FontData{read_font("DejaVuSansMono.ttf"), 0};
        defs.families[gui::FontFamily::Proportional] = {"ui"};
        defs.families[gui::FontFamily::Monospace] = {"num"};
        // The knob paints a caption and a read-out, so the context needs both a proportional and a
        // monospace family.
        ctx_.set_fonts(defs);
    }
    void TearDown() override {
        // Only an instance that was created gets torn down, and deactivate runs before destroy.
        if (plugin_) {
            plugin_->deactivate(plugin_);
            plugin_->destroy(plugin_);
        }
    }

    // One editor frame, then one audio block that takes what the frame queued.
    void frame(std::vector<gui::Event> events) {
        gui::RawInput in;
        // A 400 x 300 screen that contains the knob at (100, 100).
        in.screen_rect = gui::Rect::from_min_size({0, 0}, {400, 300});
        in.time = time_;
        in.events = std::move(events);
        // Each frame moves the clock on by a sixtieth of a second.
        time_ += 1.0 / 60.0;
        plugin::PluginPanelInstance access(*self_);
        bool queued = false;
        ctx_.run(std::move(in), [&](gui::Ui& ui) {
            PanelParams params(access, open_);
            param_knob(params, ui, kKnob.x, kKnob.y, 48, "out_db", "Out", gui::Color32::hex(0xe3a545));
            // events_queued tells whether the knob queued any begin, value or end this frame.
            queued = params.events_queued;
        });
        // A flush is requested only when something was queued; the test later checks that the host
        // counted this callback.
        if (queued) plugin::request_param_flush(*self_);
        // The block runs right after each frame, so whatever the frame queued reaches the audio
        // thread before the next frame.
        process();
    }
    void process() {
        host::OutputEvents out;
        clap_process p{};
        // A steady_time of -1 tells the plugin that no sample clock is given.
        p.steady_time = -1;
        p.frames_count = 256;
        p.audio_inputs = audio_.clap_inputs();
        p.audio_outputs = audio_.clap_outputs();
        p.audio_inputs_count = audio_.input_count();
        p.audio_outputs_count = audio_.output_count();
        p.out_events = out.output();
        // The scope stays open for the whole process call.
        host::Host::AudioScope scope(host_);
        ASSERT_NE(plugin_->process(plugin_, &p), CLAP_PROCESS_ERROR);
        for (std::uint32_t i = 0; i < out.size(); ++i) {
            const clap_event_header* h = out.get(i);
            // Only value and gesture events are recorded; any other event type is ignored.
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = out.as<clap_event_param_value>(i);
                echoes_.push_back({h->type, v->param_id, v->value});
            } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
                echoes_.push_back({h->type, out.as<clap_event_param_gesture>(i)->param_id, 0.0});
            }
        }
    }

    // The knob centre; the pointer events in the test are placed relative to it.
    static constexpr gui::Vec2 kKnob{100, 100};
    host::Host host_;
    const clap_plugin* plugin_ = nullptr;
    plugin::PluginInstance* self_ = nullptr;
    host::AudioBuffers audio_ = host::AudioBuffers::stereo(1024);
    gui::Context ctx_;
    // The open-list passed to every PanelParams; it must be empty again after the drag.
    std::vector<std::size_t> open_;
    std::vector<Echo> echoes_;
    double time_ = 5.0;
};

TEST_F(TolvaKnobDrag, BeginValuesAndEndReachTheHostInOrder) {
    // Looks up the position and CLAP id of out_db and its value before the drag.
    const std::size_t out_db = *self_->params->position_of_name("out_db");
    const clap_id id = self_->params->infos[out_db].id;
    const double before = self_->shared.value(out_db);

    // Press on the knob centre, then 20 moves of 3 points upward each, so the release lands 60
    // points above the start. One empty frame and its block follow the release.
    frame({gui::event::PointerMoved{kKnob}, gui::event::PointerButton{kKnob, gui::PointerButton::Primary, true, {}}});
    for (int i = 1; i <= 20; ++i) frame({gui::event::PointerMoved{kKnob - gui::Vec2{0, 3.0f * i}}});
    frame({gui::event::PointerButton{kKnob - gui::Vec2{0, 60}, gui::PointerButton::Primary, false, {}}});
    frame({});

    // At least one begin, one value and one end.
    ASSERT_GE(echoes_.size(), 3u);
    EXPECT_EQ(echoes_.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(echoes_.back().type, CLAP_EVENT_PARAM_GESTURE_END);
    // Every event between the first and the last must be a value, all for out_db.
    for (std::size_t i = 1; i + 1 < echoes_.size(); ++i) EXPECT_EQ(echoes_[i].type, CLAP_EVENT_PARAM_VALUE) << i;
    for (const auto& e : echoes_) EXPECT_EQ(e.id, id);
    // Paced: 20 frames of a third of a second give far fewer than 20 values.
    EXPECT_LE(echoes_.size(), 2u + 12u);
    const double after = self_->shared.value(out_db);
    // Dragging upward must raise the value.
    EXPECT_GT(after, before);
    // The last value sent before the end must equal the value the instance now holds.
    EXPECT_DOUBLE_EQ(echoes_[echoes_.size() - 2].value, after);
    EXPECT_GT(host_.count(host::Callback::params_request_flush), 0u);
    EXPECT_TRUE(open_.empty());
}

}  // namespace
}  // namespace korvane::panels
